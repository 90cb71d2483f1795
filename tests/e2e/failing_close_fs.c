/* A file system in user space for the test of a page whose close fails:
 * one folder of three files held in memory, files.bbs and config.dat to
 * read and files.htm to write. Every write is taken, but the close of
 * files.htm after writing it fails with EIO, as a network file system
 * reports at the close a write it could not make after all.
 *
 * Built by the test against libfuse3: cc failing_close_fs.c $(pkg-config
 * --cflags --libs fuse3), run as: failing_close_fs -f -s MOUNTPOINT. */

#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

static const char kListing[] = "FILE0000.ZIP description 0\r\nFILE0001.ZIP description 1\r\n";
static const char kSettings[] = "Board\r\nAreas\r\n";
static char page[1 << 20];
static size_t page_size;

struct file {
  const char *path;
  const char *data;
  size_t *size;
};

static size_t listing_size = sizeof kListing - 1;
static size_t settings_size = sizeof kSettings - 1;

static const struct file files[] = {
    {"/files.bbs", kListing, &listing_size},
    {"/config.dat", kSettings, &settings_size},
    {"/files.htm", page, &page_size},
};

static const struct file *file_at(const char *path) {
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    if (strcmp(files[i].path, path) == 0) return &files[i];
  }
  return NULL;
}

static int is_page(const char *path) { return strcmp(path, "/files.htm") == 0; }

static int get_attributes(const char *path, struct stat *status, struct fuse_file_info *info) {
  (void)info;
  memset(status, 0, sizeof *status);
  if (strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
    return 0;
  }
  const struct file *file = file_at(path);
  if (file == NULL) return -ENOENT;
  status->st_mode = S_IFREG | (is_page(path) ? 0644 : 0444);
  status->st_nlink = 1;
  status->st_size = (off_t)*file->size;
  return 0;
}

static int read_folder(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                       struct fuse_file_info *info, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)info;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", NULL, 0, 0);
  fill(buffer, "..", NULL, 0, 0);
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    fill(buffer, files[i].path + 1, NULL, 0, 0);
  }
  return 0;
}

/* The handle says whether the file was opened for writing: a flush
 * request carries no open flags of its own. */
static int open_file(const char *path, struct fuse_file_info *info) {
  if (file_at(path) == NULL) return -ENOENT;
  const int writing = (info->flags & O_ACCMODE) != O_RDONLY;
  if (writing && !is_page(path)) return -EACCES;
  info->fh = (uint64_t)writing;
  return 0;
}

static int read_file(const char *path, char *buffer, size_t size, off_t offset,
                     struct fuse_file_info *info) {
  (void)info;
  const struct file *file = file_at(path);
  if (file == NULL) return -ENOENT;
  if ((size_t)offset >= *file->size) return 0;
  if (size > *file->size - (size_t)offset) size = *file->size - (size_t)offset;
  memcpy(buffer, file->data + offset, size);
  return (int)size;
}

static int write_file(const char *path, const char *buffer, size_t size, off_t offset,
                      struct fuse_file_info *info) {
  (void)info;
  if (!is_page(path)) return -EACCES;
  if ((size_t)offset + size > sizeof page) return -ENOSPC;
  memcpy(page + offset, buffer, size);
  if ((size_t)offset + size > page_size) page_size = (size_t)offset + size;
  return (int)size;
}

static int set_length(const char *path, off_t length, struct fuse_file_info *info) {
  (void)info;
  if (!is_page(path)) return -EACCES;
  if ((size_t)length > sizeof page) return -EFBIG;
  page_size = (size_t)length;
  return 0;
}

static int flush_file(const char *path, struct fuse_file_info *info) {
  return is_page(path) && info->fh != 0 ? -EIO : 0;
}

static const struct fuse_operations operations = {
    .getattr = get_attributes,
    .readdir = read_folder,
    .open = open_file,
    .read = read_file,
    .write = write_file,
    .truncate = set_length,
    .flush = flush_file,
};

int main(int argc, char *argv[]) { return fuse_main(argc, argv, &operations, NULL); }
