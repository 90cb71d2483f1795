/* Runs one program and measures it, for the benchmark harness:
 *
 *   launch DIR TIMEOUT_S ERR_FILE PROGRAM [ARG...]
 *
 * PROGRAM runs in DIR, in a session of its own (so without a controlling
 * terminal), with standard input and output on /dev/null and standard
 * error in ERR_FILE. One line goes to standard output:
 *
 *   status=N wall=S user=S sys=S maxrss_kib=K reads=R writes=W
 *
 * status is the exit status, 128 + the signal number, or "timeout".
 * reads and writes are the read- and write-type system calls that the
 * kernel counted for the child (syscr and syscw of /proc/PID/io).
 *
 * Why a launcher of its own: Linux keeps a process's resident high-water
 * mark across exec, so a child forked from the Python harness would report
 * at least the harness's own size. Forked from this small process, the
 * child starts from about a megabyte. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t timed_out;
static pid_t child;

static void on_alarm(int signal_number) {
  (void)signal_number;
  timed_out = 1;
  kill(-child, SIGKILL);
}

static double seconds_of(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void start_child(const char* dir, const char* err_file, char** argv) {
  setsid();
  /* The harness may be stopped half-way; its measured child goes with it. */
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int null_fd = open("/dev/null", O_RDWR);
  int err_fd = open(err_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_fd < 0 || err_fd < 0 || chdir(dir) != 0) {
    perror("launch");
    _exit(126);
  }
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(err_fd, 2);
  close(null_fd);
  close(err_fd);
  execvp(argv[0], argv);
  perror(argv[0]);
  _exit(127);
}

/* The counters vanish with the reaped child, so they are read while it is
 * still a zombie. */
static void read_io_counts(pid_t pid, unsigned long long* reads, unsigned long long* writes) {
  char path[64];
  char name[32];
  unsigned long long value;
  snprintf(path, sizeof path, "/proc/%d/io", (int)pid);
  *reads = *writes = 0;
  FILE* io = fopen(path, "r");
  if (io == NULL) return;
  while (fscanf(io, "%31[^:]: %llu\n", name, &value) == 2) {
    if (strcmp(name, "syscr") == 0) *reads = value;
    if (strcmp(name, "syscw") == 0) *writes = value;
  }
  fclose(io);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: launch DIR TIMEOUT_S ERR_FILE PROGRAM [ARG...]\n");
    return 2;
  }
  unsigned timeout = (unsigned)strtoul(argv[2], NULL, 10);
  signal(SIGALRM, on_alarm);
  double start = now();
  child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) start_child(argv[1], argv[3], argv + 4);
  alarm(timeout);

  siginfo_t info;
  while (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  double wall = now() - start;
  unsigned long long reads, writes;
  read_io_counts(child, &reads, &writes);
  int status;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  alarm(0);

  char status_text[16];
  if (timed_out)
    snprintf(status_text, sizeof status_text, "timeout");
  else if (WIFSIGNALED(status))
    snprintf(status_text, sizeof status_text, "%d", 128 + WTERMSIG(status));
  else
    snprintf(status_text, sizeof status_text, "%d", WEXITSTATUS(status));
  printf("status=%s wall=%.6f user=%.6f sys=%.6f maxrss_kib=%ld reads=%llu writes=%llu\n",
         status_text, wall, seconds_of(usage.ru_utime), seconds_of(usage.ru_stime),
         usage.ru_maxrss, reads, writes);
  return 0;
}
