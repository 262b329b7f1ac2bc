// A FUSE file system that passes a backing folder through and locks as Linux NFS does.
//
//   nfslock_fs BACKING MOUNTPOINT [FUSE options...]
//
// On NFS, Linux turns flock() into a byte-range lock over the whole file, and such a lock needs
// a descriptor opened for what the lock is: an exclusive lock one opened for writing, a shared
// lock one opened for reading. flock() with any other descriptor fails with EBADF (flock(2),
// "NFS details"). Every other operation goes to the backing folder as it is. The kernel forwards
// flock() to a FUSE file system only when the file system implements it, so this one does.

#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

static int backing = -1;

// The backing folder's name for a path of the mount ("/" is the folder itself).
static const char *rel(const char *path)
{
    return path[1] ? path + 1 : ".";
}

static int result(int rc)
{
    return rc < 0 ? -errno : rc;
}

static void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void)conn;
    // Every look-up and attribute goes to the backing folder, as NFS with no caching; a file
    // replaced while open is removed at once instead of hidden under another name.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->hard_remove = 1;
    cfg->use_ino = 1;
    return NULL;
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    if (fi) {
        return result(fstat((int)fi->fh, st));
    }
    return result(fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int fs_readlink(const char *path, char *buf, size_t size)
{
    const ssize_t got = readlinkat(backing, rel(path), buf, size - 1);
    if (got < 0) {
        return -errno;
    }
    buf[got] = '\0';
    return 0;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    const int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return -error;
    }
    for (struct dirent *entry; (entry = readdir(dir));) {
        struct stat st = {.st_ino = entry->d_ino, .st_mode = (mode_t)(entry->d_type << 12)};
        if (fill(buf, entry->d_name, &st, 0, 0)) {
            break;
        }
    }
    closedir(dir);
    return 0;
}

static int fs_mkdir(const char *path, mode_t mode)
{
    return result(mkdirat(backing, rel(path), mode));
}

static int fs_unlink(const char *path)
{
    return result(unlinkat(backing, rel(path), 0));
}

static int fs_rmdir(const char *path)
{
    return result(unlinkat(backing, rel(path), AT_REMOVEDIR));
}

static int fs_symlink(const char *target, const char *path)
{
    return result(symlinkat(target, backing, rel(path)));
}

static int fs_rename(const char *from, const char *to, unsigned int flags)
{
    return result(renameat2(backing, rel(from), backing, rel(to), flags));
}

static int fs_link(const char *from, const char *to)
{
    return result(linkat(backing, rel(from), backing, rel(to), 0));
}

static int fs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (fi) {
        return result(fchmod((int)fi->fh, mode));
    }
    return result(fchmodat(backing, rel(path), mode, 0));
}

static int fs_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    if (fi) {
        return result(fchown((int)fi->fh, uid, gid));
    }
    return result(fchownat(backing, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    if (fi) {
        return result(ftruncate((int)fi->fh, size));
    }
    const int fd = openat(backing, rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    const int rc = result(ftruncate(fd, size));
    close(fd);
    return rc;
}

static int fs_utimens(const char *path, const struct timespec tv[2],
                      struct fuse_file_info *fi)
{
    if (fi) {
        return result(futimens((int)fi->fh, tv));
    }
    return result(utimensat(backing, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int fs_open(const char *path, struct fuse_file_info *fi)
{
    const int fd = openat(backing, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    const int fd = openat(backing, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char *path, char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi)
{
    (void)path;
    return result((int)pread((int)fi->fh, buf, size, offset));
}

static int fs_write(const char *path, const char *buf, size_t size, off_t offset,
                    struct fuse_file_info *fi)
{
    (void)path;
    return result((int)pwrite((int)fi->fh, buf, size, offset));
}

static int fs_statfs(const char *path, struct statvfs *st)
{
    (void)path;
    return result(fstatvfs(backing, st));
}

static int fs_release(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char *path, int datasync, struct fuse_file_info *fi)
{
    (void)path;
    return result(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int fs_fallocate(const char *path, int mode, off_t offset, off_t length,
                        struct fuse_file_info *fi)
{
    (void)path;
    return result(fallocate((int)fi->fh, mode, offset, length));
}

// NFS's rule: the lock's kind needs the matching access of the descriptor it is taken on.
static int fs_flock(const char *path, struct fuse_file_info *fi, int op)
{
    (void)path;
    // The kernel's lock request carries no open flags; the backing descriptor was opened with
    // the same access as the descriptor being locked.
    const int flags = fcntl((int)fi->fh, F_GETFL);
    if (flags < 0) {
        return -errno;
    }
    const int access = flags & O_ACCMODE;
    if ((op & LOCK_EX) && access == O_RDONLY) {
        return -EBADF;
    }
    if ((op & LOCK_SH) && access == O_WRONLY) {
        return -EBADF;
    }
    return result(flock((int)fi->fh, op));
}

static const struct fuse_operations operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .readdir = fs_readdir,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .symlink = fs_symlink,
    .rename = fs_rename,
    .link = fs_link,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .utimens = fs_utimens,
    .open = fs_open,
    .create = fs_create,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .fallocate = fs_fallocate,
    .flock = fs_flock,
};

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: nfslock_fs BACKING MOUNTPOINT [FUSE options...]\n");
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    // fuse_main sees: program, mount point, the caller's options.
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
