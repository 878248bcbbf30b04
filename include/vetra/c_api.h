/* The C entry point of the document-template plug-in: one request in, one
   answer out, in plain C types, for hosts that are not written in C++ (C,
   Python through ctypes, Rust, Swift, ...) or that are built with another C++
   runtime. It needs nothing of the host but the C library.

   The plug-in is a loadable module, not a library to link against: load it
   by its path (dlopen, ctypes.CDLL) and look the functions up by name
   (dlsym); this header declares them and their pointer types. They may be
   called from any thread: requests through every entry point run one after
   another.

   The plug-in echoes its log lines to standard output, file descriptor 1,
   whatever that is at the time: a host that has closed standard output and
   opened a file that got descriptor 1 would find log lines in that file.
   Such a host calls vetra_dt_set_log_echo before its first request, or
   sets the environment variable VETRA_DT_LOG_ECHO. */
#ifndef VETRA_C_API_H
#define VETRA_C_API_H

#include <stddef.h>
#include <vetra/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of vetra_dt_execute. */
enum {
  /* The request wrote an answer of its own (the `true` of the C++ entry
     points), error answers included. */
  VETRA_DT_ANSWERED = 1,
  /* The request wrote no answer of its own (the `false` of the C++ entry
     points, as a successful "set_templates_path" does); the answer is the
     error answer "Nothing for do.". */
  VETRA_DT_NO_ANSWER = 0,
  /* `answer` or `answer_length` is NULL, or `request` is NULL with a length
     other than 0: nothing was run. */
  VETRA_DT_INVALID_ARGUMENT = -1,
  /* No memory for the answer: the request may have run, but no answer can be
     handed out. */
  VETRA_DT_OUT_OF_MEMORY = -2
};

/* Runs the request held in the `length` bytes at `request` (no NUL needed; a
   NULL request with length 0 is the empty text) and hands out its answer:
   `*answer` points to `*answer_length` bytes of UTF-8 JSON text followed by a
   NUL byte, to be released with vetra_dt_free. The answer bytes are those
   that executeJson writes into an empty answer string.

   Returns VETRA_DT_ANSWERED or VETRA_DT_NO_ANSWER with an answer; on a
   negative result `*answer` is NULL and `*answer_length` 0 (where the
   pointers are not NULL). Never calls back, never throws. */
int vetra_dt_execute(const char* request, size_t length, char** answer, size_t* answer_length);

/* Releases an answer of vetra_dt_execute; NULL is allowed and does nothing. */
void vetra_dt_free(char* answer);

/* The `fd` of vetra_dt_set_log_echo that switches the echo off. */
#define VETRA_DT_LOG_ECHO_OFF (-1)

/* Where the plug-in echoes its log lines (the log file gets them all the
   same): to a duplicate of the descriptor `fd`, which the plug-in takes now
   and keeps (so a later close or dup2 of `fd` by the host does not reach
   it), or nowhere when `fd` is VETRA_DT_LOG_ECHO_OFF. Without a call the
   echo goes to descriptor 1, or where the environment variable
   VETRA_DT_LOG_ECHO says at the first request: "off", "stderr", "stdout" or
   a descriptor number (any other value switches the echo off). A call
   overrides the variable. Call it before the first request; it may be
   called again at any time and takes effect from the next line, closing
   the duplicate of the previous call.

   Returns 0; or VETRA_DT_INVALID_ARGUMENT when `fd` is below -1 or cannot
   be duplicated (not open, no descriptor left), and the echo stays as it
   was. */
int vetra_dt_set_log_echo(int fd);

/* The plug-in's version as text, VETRA_DT_VERSION_STRING of the plug-in's
   own build ("1.0.0"): static, never NULL, never to be released. Where
   `interface_version` is not NULL, it receives the interface version of
   the loaded plug-in (VETRA_DT_INTERFACE_VERSION of its build). Runs no
   request: it touches no file, setting or log. */
const char* vetra_dt_version(int* interface_version);

/* The types of the functions, for hosts that look them up by name. */
typedef int (*vetra_dt_execute_fn)(const char*, size_t, char**, size_t*);
typedef void (*vetra_dt_free_fn)(char*);
typedef int (*vetra_dt_set_log_echo_fn)(int);
typedef const char* (*vetra_dt_version_fn)(int*);

#ifdef __cplusplus
}
#endif

#endif /* VETRA_C_API_H */
