// Loaded into quorvix-server by bench/server-load.mjs (LD_PRELOAD) to count the server's syncs and, optionally, to
// make each one slower, as on a disk whose flush is expensive. QUORVIX_BENCH_SYNC_COUNTER names a file of 8 bytes
// that holds the count (shared memory, so the bench reads it while the server runs and a killed server loses
// nothing); QUORVIX_BENCH_SYNC_DELAY_US adds that many microseconds after every fsync and fdatasync.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static _Atomic uint64_t* counter;
static long delay_us;
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

__attribute__((constructor)) static void load(void) {
    real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    const char* delay = getenv("QUORVIX_BENCH_SYNC_DELAY_US");
    delay_us = delay ? atol(delay) : 0;
    const char* path = getenv("QUORVIX_BENCH_SYNC_COUNTER");
    if (!path) return;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* shared = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (shared != MAP_FAILED) counter = shared;
}

static int after(int result) {
    if (counter) atomic_fetch_add(counter, 1);
    if (delay_us > 0) {
        struct timespec pause = {delay_us / 1000000, (delay_us % 1000000) * 1000};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return result;
}

int fsync(int fd) { return after(real_fsync(fd)); }
int fdatasync(int fd) { return after(real_fdatasync(fd)); }
