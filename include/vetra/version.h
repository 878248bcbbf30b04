/* The version of the document-template plug-in that these headers describe,
   and the version of its interface. Compare them with what vetra_dt_version
   reports at run time to learn which plug-in is loaded.

   The interface version counts the changes that a host built against an
   older version could notice: it stays 1 for every 1.x release, which keeps
   the exported names (the aliases "createRequestBuffer" and
   "VetraExecuteJsonRequest", executeJson and the vetra_dt_* C functions),
   their signatures, the plug-in object's virtual operations in their order,
   and the form of requests and answers. A 1.x release may add methods,
   answer members and C functions. */
#ifndef VETRA_VERSION_H
#define VETRA_VERSION_H

#define VETRA_DT_VERSION_MAJOR 1
#define VETRA_DT_VERSION_MINOR 0
#define VETRA_DT_VERSION_PATCH 0
/* The version as text: the "data" of the answer to the "version" request. */
#define VETRA_DT_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define VETRA_DT_VERSION_NUMBER \
  (VETRA_DT_VERSION_MAJOR * 10000 + VETRA_DT_VERSION_MINOR * 100 + VETRA_DT_VERSION_PATCH)

#define VETRA_DT_INTERFACE_VERSION 1

#endif /* VETRA_VERSION_H */
