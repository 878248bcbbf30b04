/* A C host whose standard output is a document, as in a host that closed
   descriptor 1 and then opened a user's file: it must find the document
   unchanged after its requests when it has switched the plug-in's log echo
   off or elsewhere.

     echo_host PLUGIN MODE DOCUMENT [ECHO-FILE]

   Opens DOCUMENT on descriptor 1, then by MODE:
     default  leaves the echo as the plug-in has it (descriptor 1, or what
              VETRA_DT_LOG_ECHO says);
     off      calls vetra_dt_set_log_echo(VETRA_DT_LOG_ECHO_OFF);
     file     opens ECHO-FILE, hands its descriptor to vetra_dt_set_log_echo,
              closes it and opens DOCUMENT again, which gets the same number.
   Then sends two requests and prints on standard error the version of the
   headers and of the loaded plug-in ("headers V I plugin V I") and the
   answers. Exits 0 when every call gave what it should. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <vetra/c_api.h>
#include <vetra/version.h>

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fputs("usage: echo_host PLUGIN MODE DOCUMENT [ECHO-FILE]\n", stderr);
    return 2;
  }
  const char* mode = argv[2];
  close(STDOUT_FILENO);
  if (open(argv[3], O_RDWR) != STDOUT_FILENO) {
    fputs("echo_host: the document did not get descriptor 1\n", stderr);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "echo_host: %s\n", dlerror());
    return 2;
  }
  vetra_dt_execute_fn execute = (vetra_dt_execute_fn)dlsym(library, "vetra_dt_execute");
  vetra_dt_free_fn release = (vetra_dt_free_fn)dlsym(library, "vetra_dt_free");
  vetra_dt_set_log_echo_fn setLogEcho =
      (vetra_dt_set_log_echo_fn)dlsym(library, "vetra_dt_set_log_echo");
  vetra_dt_version_fn version = (vetra_dt_version_fn)dlsym(library, "vetra_dt_version");
  if (!execute || !release || !setLogEcho || !version) {
    fputs("echo_host: the plug-in lacks a C function\n", stderr);
    return 2;
  }

  int failed = 0;
  if (strcmp(mode, "off") == 0) {
    failed |= setLogEcho(VETRA_DT_LOG_ECHO_OFF) != 0;
  } else if (strcmp(mode, "file") == 0 && argc == 5) {
    int echo = open(argv[4], O_WRONLY | O_APPEND);
    failed |= echo < 0 || setLogEcho(echo) != 0;
    close(echo);
    failed |= open(argv[3], O_RDWR) != echo;
  } else if (strcmp(mode, "default") != 0) {
    fprintf(stderr, "echo_host: unknown mode %s\n", mode);
    return 2;
  }

  int interface = 0;
  const char* text = version(&interface);
  fprintf(stderr, "headers %s %d plugin %s %d\n", VETRA_DT_VERSION_STRING,
          VETRA_DT_INTERFACE_VERSION, text, interface);
  static const char* const requests[] = {"{\"method\":\"version\",\"args\":null}",
                                         "{\"method\":\"no such method\",\"args\":null}"};
  for (size_t i = 0; i < sizeof requests / sizeof *requests; ++i) {
    char* answer = NULL;
    size_t length = 0;
    failed |= execute(requests[i], strlen(requests[i]), &answer, &length) != VETRA_DT_ANSWERED;
    if (answer) fprintf(stderr, "%s\n", answer);
    release(answer);
  }
  return failed;
}
