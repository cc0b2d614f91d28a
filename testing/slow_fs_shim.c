/* Stand-ins for the calls that list directories, read file status and
 * remove entries, which wait before calling the real ones. Loaded with LD_PRELOAD; each
 * environment variable below turns one kind of waiting on:
 *
 * TARVEX_SLOW_FS_US: microseconds before every listing call (getdents64),
 *   for tests that need a scan to last long enough to watch or stop it.
 *   Listings are only slowed while the file TARVEX_SLOW_FS_WHILE names
 *   exists (always, when that variable is unset), so a test can let a
 *   first scan run at full speed and slow a later one.
 *   Removals (unlinkat) wait the same, so that a delete lasts too.
 * TARVEX_FS_LATENCY_US: microseconds before every listing call and every
 *   status read (stat, lstat, fstatat, statx), always: a file system whose
 *   every answer takes a round trip to a server, as a parallel file system's
 *   metadata does, so that a walk is bound by latency, not by the processor.
 * TARVEX_FS_TRACE: a file to which every status read relative to an open
 *   directory adds a line "PID NAME", so that a test can tell which process
 *   examined which entry.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void wait_us(const char* us) {
  long n = us != NULL ? atol(us) : 0;
  if (n <= 0) return;
  struct timespec ts = {n / 1000000, (n % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

static void latency(void) { wait_us(getenv("TARVEX_FS_LATENCY_US")); }

static void trace(int dirfd, const char* name) {
  const char* file = getenv("TARVEX_FS_TRACE");
  if (file == NULL || dirfd < 0) return;
  char line[512];
  int n = snprintf(line, sizeof line, "%ld %s\n", (long)getpid(), name);
  if (n <= 0 || (size_t)n >= sizeof line) return;
  /* One write of a whole line to a file opened for appending: lines from
   * several threads and processes never mix. */
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, (size_t)n);
  (void)ignored;
  close(fd);
}

/* The next definition of `name` after this one. ISO C has no cast from data
 * to function pointers, hence the copy. */
#define REAL(name)                        \
  static __typeof__(name)* real;          \
  if (real == NULL) {                     \
    void* next = dlsym(RTLD_NEXT, #name); \
    memcpy(&real, &next, sizeof next);    \
  }

/* The wait of TARVEX_SLOW_FS_US, while its flag file exists. */
static void slow(void) {
  const char* flag = getenv("TARVEX_SLOW_FS_WHILE");
  if (flag == NULL || access(flag, F_OK) == 0) wait_us(getenv("TARVEX_SLOW_FS_US"));
}

ssize_t getdents64(int fd, void* buffer, size_t size) {
  REAL(getdents64);
  slow();
  latency();
  return real(fd, buffer, size);
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  slow();
  return real(dirfd, path, flags);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  REAL(fstatat);
  latency();
  trace(dirfd, path);
  return real(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  REAL(fstatat64);
  latency();
  trace(dirfd, path);
  return real(dirfd, path, st, flags);
}

int stat(const char* path, struct stat* st) {
  REAL(stat);
  latency();
  return real(path, st);
}

int stat64(const char* path, struct stat64* st) {
  REAL(stat64);
  latency();
  return real(path, st);
}

int lstat(const char* path, struct stat* st) {
  REAL(lstat);
  latency();
  return real(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  REAL(lstat64);
  latency();
  return real(path, st);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  REAL(statx);
  latency();
  trace(dirfd, path);
  return real(dirfd, path, flags, mask, st);
}
