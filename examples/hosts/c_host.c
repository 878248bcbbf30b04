/* An example host in C: loads the installed document-template plug-in by
   name, stores a templates folder and lists its templates through the C
   entry point, printing each answer on a line of its own.

     c_host TEMPLATES-FOLDER [PLUGIN]

   PLUGIN defaults to the installed plug-in, whose path the build takes from
   the package (CMake: VetraDocumentTemplate_PLUGIN_FILE; pkg-config: the
   "plugin" variable of vetra-document-template). */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vetra/c_api.h>

#ifndef VETRA_PLUGIN_FILE
#error "build with -DVETRA_PLUGIN_FILE=\"<path of the installed plug-in>\""
#endif

static vetra_dt_execute_fn execute;
static vetra_dt_free_fn release;
static FILE* answers;

/* Names and paths travel as Base64 text (RFC 4648, with padding). */
static char* base64(const char* text) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* in = (const unsigned char*)text;
  size_t length = strlen(text);
  char* out = malloc(4 * ((length + 2) / 3) + 1);
  char* o = out;
  if (!out) return NULL;
  for (size_t i = 0; i < length; i += 3) {
    unsigned long group = (unsigned long)in[i] << 16;
    if (i + 1 < length) group |= (unsigned long)in[i + 1] << 8;
    if (i + 2 < length) group |= in[i + 2];
    *o++ = digits[(group >> 18) & 63];
    *o++ = digits[(group >> 12) & 63];
    *o++ = i + 1 < length ? digits[(group >> 6) & 63] : '=';
    *o++ = i + 2 < length ? digits[group & 63] : '=';
  }
  *o = '\0';
  return out;
}

/* Sends one request and prints its answer; returns the result code. */
static int send(const char* request) {
  char* answer = NULL;
  size_t length = 0;
  int code = execute(request, strlen(request), &answer, &length);
  if (code < 0) {
    fprintf(stderr, "c_host: no answer (%d)\n", code);
    return code;
  }
  fwrite(answer, 1, length, answers);
  fputc('\n', answers);
  release(answer);
  return code;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fputs("usage: c_host TEMPLATES-FOLDER [PLUGIN]\n", stderr);
    return 2;
  }
  const char* plugin = argc == 3 ? argv[2] : VETRA_PLUGIN_FILE;

  answers = stdout;
  void* library = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "c_host: %s\n", dlerror());
    return 2;
  }
  execute = (vetra_dt_execute_fn)dlsym(library, "vetra_dt_execute");
  release = (vetra_dt_free_fn)dlsym(library, "vetra_dt_free");
  vetra_dt_set_log_echo_fn set_log_echo =
      (vetra_dt_set_log_echo_fn)dlsym(library, "vetra_dt_set_log_echo");
  if (!execute || !release || !set_log_echo) {
    fprintf(stderr, "c_host: %s lacks the C entry point\n", plugin);
    return 2;
  }
  /* The plug-in echoes its log lines to standard output, where the answers
     go: the echo goes to standard error instead, from the first request. */
  if (set_log_echo(STDERR_FILENO) != 0) return 2;

  char* folder = base64(argv[1]);
  char* request = folder ? malloc(strlen(folder) + 80) : NULL;
  if (!request) return 2;
  sprintf(request, "{\"method\":\"set_templates_path\",\"args\":{\"search_path\":\"%s\"}}", folder);
  /* A stored folder is no answer of its own: "Nothing for do.", code 0. */
  int failed = send(request) != VETRA_DT_NO_ANSWER;
  failed |= send("{\"method\":\"get_templates_path\",\"args\":null}") != VETRA_DT_ANSWERED;
  failed |= send("{\"method\":\"get_templates\",\"args\":{\"imageAsBase64\":false}}") !=
            VETRA_DT_ANSWERED;
  free(request);
  free(folder);
  fflush(answers);
  /* The plug-in stays loaded until the process ends. */
  return failed;
}
