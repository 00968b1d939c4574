// The few compiler-support routines the firmware build needs: the compiler may emit calls
// to these for struct copies and zero-fills even where the source has none.
#include "uefi/base.h"

extern "C" {

void *memset(void *dst, int value, size_t n) {
  volatile UINT8 *d = (volatile UINT8 *)dst;  // volatile: keep the compiler from turning this loop into memset
  while (n--) *d++ = (UINT8)value;
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  volatile UINT8 *d = (volatile UINT8 *)dst;
  const UINT8 *s = (const UINT8 *)src;
  if (d == s || n == 0) return dst;
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i-- > 0;) d[i] = s[i];
  }
  return dst;
}

void *memcpy(void *dst, const void *src, size_t n) { return memmove(dst, src, n); }

int memcmp(const void *a, const void *b, size_t n) {
  const UINT8 *x = (const UINT8 *)a, *y = (const UINT8 *)b;
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Referenced by any object that uses floating point under the Windows object format.
int _fltused = 0;
}
