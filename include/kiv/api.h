/* Export and linkage macros shared by every public header of the Kiv API. */
#ifndef KIV_API_H
#define KIV_API_H

#if defined(__GNUC__)
#define KIV_API __attribute__((visibility("default")))
#else
#define KIV_API
#endif

#ifdef __cplusplus
#define KIV_BEGIN_DECLS extern "C" {
#define KIV_END_DECLS }
#else
#define KIV_BEGIN_DECLS
#define KIV_END_DECLS
#endif

#endif
