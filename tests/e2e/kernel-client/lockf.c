/* lockf <file> <r|w> <start> <len> <hold-seconds> [wait]
 *
 * The kernel client test's guest takes POSIX record locks with this (busybox
 * has no tool for them): a read or write lock on <len> bytes from <start>
 * (0: to the end of the file, however long it grows) of <file>, opened for
 * reading and writing and made if missing. Says on standard output how that
 * went, "locked", "refused" (another holds a conflicting lock) or "failed
 * <reason>", holds the lock <hold-seconds> and ends, which releases it. With
 * "wait" it waits for a conflicting lock to go instead of being refused.
 * Exits 0 when locked, 1 when refused, 2 otherwise. Linked statically: the
 * guest has no C library of its own. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    int wait = argc == 7 && strcmp(argv[6], "wait") == 0;
    if ((argc != 6 && !wait) || (strcmp(argv[2], "r") != 0 && strcmp(argv[2], "w") != 0)) {
        fprintf(stderr, "usage: lockf <file> <r|w> <start> <len> <hold-seconds> [wait]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        printf("failed %s\n", strerror(errno));
        return 2;
    }
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = argv[2][0] == 'r' ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = strtoll(argv[3], NULL, 10);
    lock.l_len = strtoll(argv[4], NULL, 10);
    if (fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            printf("refused\n");
            return 1;
        }
        printf("failed %s\n", strerror(errno));
        return 2;
    }
    /* Seen at once by whoever waits for it, while the lock is held. */
    printf("locked\n");
    fflush(stdout);
    sleep((unsigned)strtoul(argv[5], NULL, 10));
    return 0;
}
