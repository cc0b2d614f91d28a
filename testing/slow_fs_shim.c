/* A stand-in for getdents64 that waits before every listing call, for tests
 * that need a scan to last long enough to watch or stop it. Loaded with
 * LD_PRELOAD; the wait, in microseconds, comes from TARVEX_SLOW_FS_US, and
 * listings are only slowed while the file TARVEX_SLOW_FS_WHILE names exists
 * (always, when that variable is unset), so a test can let a first scan run
 * at full speed and slow a later one. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

ssize_t getdents64(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) {
    void* next = dlsym(RTLD_NEXT, "getdents64");
    memcpy(&real, &next, sizeof next); /* ISO C has no cast from data to function pointers */
  }
  const char* us = getenv("TARVEX_SLOW_FS_US");
  const char* flag = getenv("TARVEX_SLOW_FS_WHILE");
  struct stat st;
  if (us != NULL && (flag == NULL || stat(flag, &st) == 0)) usleep((useconds_t)atoi(us));
  return real(fd, buffer, size);
}
