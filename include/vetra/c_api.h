/* The C entry point of the document-template plug-in: one request in, one
   answer out, in plain C types, for hosts that are not written in C++ (C,
   Python through ctypes, Rust, Swift, ...) or that are built with another C++
   runtime. It needs nothing of the host but the C library.

   Look the two functions up by name (dlsym) in the loaded plug-in, or link
   it and declare them through this header. They may be called from any
   thread: requests through every entry point run one after another. */
#ifndef VETRA_C_API_H
#define VETRA_C_API_H

#include <stddef.h>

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

/* The types of the two functions, for hosts that look them up by name. */
typedef int (*vetra_dt_execute_fn)(const char*, size_t, char**, size_t*);
typedef void (*vetra_dt_free_fn)(char*);

#ifdef __cplusplus
}
#endif

#endif /* VETRA_C_API_H */
