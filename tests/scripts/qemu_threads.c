/* A 32-bit Windows program whose threads check that they see their own
 * thread data: 1200 threads one after another (more than the 511 LDT entries
 * the qemu-user shim hands out), then waves of 16 at once. Prints one line
 * per part and exits 0 when every thread saw its own data. With the argument
 * "live", it keeps 600 threads alive at once instead, more than there are
 * entries. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static DWORD WINAPI own_data(LPVOID tag)
{
    for (DWORD i = 0; i < 200; i++) {
        SetLastError(i + (DWORD)(size_t)tag);
        Sleep(0); /* a system call, after which Wine reloads the segments */
        if (GetLastError() != i + (DWORD)(size_t)tag)
            return 1;
    }
    return 0;
}

static int ended_well(HANDLE thread)
{
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code == 0;
}

static DWORD WINAPI wait_for(LPVOID event)
{
    return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
}

static int live_threads(void)
{
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
    static HANDLE threads[600];
    for (int i = 0; i < 600; i++) {
        threads[i] = CreateThread(NULL, 64 * 1024, wait_for, go, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (!threads[i]) {
            printf("creating live thread %d failed\n", i);
            return 2;
        }
    }
    SetEvent(go);
    for (int i = 0; i < 600; i++) {
        WaitForSingleObject(threads[i], INFINITE);
        if (!ended_well(threads[i]))
            return 3;
    }
    printf("600 live threads: ok\n");
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "live") == 0)
        return live_threads();
    for (int i = 0; i < 1200; i++) {
        HANDLE thread = CreateThread(NULL, 0, own_data, (LPVOID)(size_t)(i * 1000), 0, NULL);
        if (!thread) {
            printf("creating thread %d failed\n", i);
            return 2;
        }
        WaitForSingleObject(thread, INFINITE);
        if (!ended_well(thread)) {
            printf("thread %d saw another thread's data\n", i);
            return 3;
        }
    }
    printf("1200 threads one after another: ok\n");
    fflush(stdout);
    for (int wave = 0; wave < 40; wave++) {
        HANDLE threads[16];
        for (int i = 0; i < 16; i++) {
            threads[i] = CreateThread(NULL, 0, own_data, (LPVOID)(size_t)(wave * 100 + i), 0, NULL);
            if (!threads[i]) {
                printf("creating thread %d of wave %d failed\n", i, wave);
                return 2;
            }
        }
        WaitForMultipleObjects(16, threads, TRUE, INFINITE);
        for (int i = 0; i < 16; i++) {
            if (!ended_well(threads[i])) {
                printf("thread %d of wave %d saw another thread's data\n", i, wave);
                return 4;
            }
        }
    }
    printf("40 waves of 16 threads at once: ok\n");
    return 0;
}
