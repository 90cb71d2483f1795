/* The few things the guests' busybox cannot do for the case runner, built
 * for each guest and for this machine alike:
 *
 *   guest_tool now              the calendar clock in whole seconds since 1970
 *   guest_tool set SECONDS      sets the calendar clock (root only)
 *   guest_tool settle PATH...   gives each PATH, and each entry of a folder
 *                               among them, the clock's time as its times
 *   guest_tool as UID PROGRAM...  runs PROGRAM with that user and group id
 *                               and no supplementary groups
 *   guest_tool but-last-line FILE  writes FILE's bytes without its last line
 *                               (what follows the last line end but one)
 *
 * Times are 64-bit on 32-bit ARM too, so the clock can be set and read past
 * 2038, where a 32-bit busybox's date gives up. A 32-bit busybox cannot
 * even look at a file whose times are past 2038 (stat fails with
 * EOVERFLOW), so the files a run at such a moment touched are settled
 * once the clock is back. Busybox's head -n -1 drops NUL bytes, so a page
 * is cut before its clock line here, byte for byte. */
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Times of now for `name` in the folder `at` (a link itself, not what it
 * names). */
static int settle(int at, const char *name) {
  if (utimensat(at, name, NULL, AT_SYMLINK_NOFOLLOW) != 0) {
    perror(name);
    return 1;
  }
  return 0;
}

static int settle_tree(const char *path) {
  int failed = settle(AT_FDCWD, path);
  DIR *folder = opendir(path);
  if (folder == NULL) return failed;
  struct dirent *entry;
  while ((entry = readdir(folder)) != NULL) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      failed |= settle(dirfd(folder), entry->d_name);
    }
  }
  closedir(folder);
  return failed;
}

/* The file's bytes up to and with the line end before its last line; the
 * last line is the one a final line end ends, or the unended rest. */
static int but_last_line(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    perror(path);
    return 1;
  }
  size_t size = 0, room = 1 << 16;
  char *bytes = malloc(room);
  size_t got;
  while (bytes != NULL && (got = fread(bytes + size, 1, room - size, file)) > 0) {
    size += got;
    if (size == room) bytes = realloc(bytes, room *= 2);
  }
  int failed = bytes == NULL || ferror(file);
  fclose(file);
  if (failed) {
    fprintf(stderr, "%s: cannot read it whole\n", path);
    free(bytes);
    return 1;
  }
  size_t cut = size > 0 && bytes[size - 1] == '\n' ? size - 1 : size;
  while (cut > 0 && bytes[cut - 1] != '\n') --cut;
  failed = fwrite(bytes, 1, cut, stdout) != cut || fflush(stdout) != 0;
  free(bytes);
  return failed;
}

static int usage(void) {
  fputs("usage: guest_tool now | set SECONDS | settle PATH... | as UID PROGRAM [ARGUMENT...] | "
        "but-last-line FILE\n",
        stderr);
  return 2;
}

int main(int argc, char **argv) {
  struct timespec now;
  if (argc == 2 && strcmp(argv[1], "now") == 0) {
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
      perror("guest_tool: clock_gettime");
      return 1;
    }
    printf("%lld\n", (long long)now.tv_sec);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "set") == 0) {
    now.tv_sec = (time_t)strtoll(argv[2], NULL, 10);
    now.tv_nsec = 0;
    if (clock_settime(CLOCK_REALTIME, &now) != 0) {
      perror("guest_tool: clock_settime");
      return 1;
    }
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "settle") == 0) {
    int failed = 0;
    for (int i = 2; i < argc; ++i) failed |= settle_tree(argv[i]);
    return failed;
  }
  if (argc == 3 && strcmp(argv[1], "but-last-line") == 0) return but_last_line(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "as") == 0) {
    id_t id = (id_t)strtoul(argv[2], NULL, 10);
    if (setgroups(0, NULL) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      perror("guest_tool: dropping rights");
      return 1;
    }
    execvp(argv[3], argv + 3);
    perror("guest_tool: exec");
    return 127;
  }
  return usage();
}
