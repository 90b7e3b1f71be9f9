/* Installing a firmware image so that a power cut at any moment leaves
 * either the old image or the whole new one under the installed name. */
#ifndef CAMERA_INSTALL_H
#define CAMERA_INSTALL_H

/* Copies src (size bytes) to dst: into dst.tmp, which is flushed to disk,
 * renamed over dst, and then the directory flushed so that the rename
 * itself survives. halfway(arg), when not null, is called once when half of
 * the image is written. 0, or -1 with errno set: dst is then as it was and
 * dst.tmp is gone. A source of another size than size fails with EIO. */
int camera_install_file(const char *src, const char *dst, long size, void (*halfway)(void *),
                        void *arg);

/* Flushes the directory that holds path, so that a rename in it is on disk.
 * 0, or -1 with errno set. */
int camera_sync_parent_dir(const char *path);

#endif
