/* Visibility of the library's exported interface. Everything else is hidden. */
#ifndef FB_EXPORT_H
#define FB_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define FB_API __attribute__((visibility("default")))
#else
#define FB_API
#endif

#endif
