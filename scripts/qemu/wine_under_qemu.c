/*
 * Preloaded into the 32-bit programs that run under qemu-user (and, built
 * for the host, into every other program of the same session, where it
 * changes nothing): two places where qemu-user 7.2 (Debian 12) does not do
 * what the kernel does and Wine's 32-bit loader relies on it.
 *
 * 1. mmap with MAP_FIXED_NOREPLACE fails with EEXIST when the range is
 *    taken. qemu takes the flag as a mere hint and maps the range
 *    elsewhere. Wine reserves its address space with that flag and keeps
 *    whatever lands above 2 GB, so its first reservation, which meets the
 *    loader's own libraries, fills the upper half with misplaced blocks; the
 *    next one then splits that half down to 64 KiB pieces, tens of thousands
 *    of calls, each a full search of the 4 GB address space in qemu: about
 *    50 s of CPU at every start of a Windows program, about 1 s without.
 *
 * 2. A fault's trap number in the signal context. qemu leaves it -1; Wine
 *    tells a page fault (a thread's stack growing into its guard page) from
 *    other faults by it, and ends the thread on "unexpected trap -1"
 *    instead. The number is put back, from the signal and its code, before
 *    Wine's handler sees the context.
 *
 * 3. Thread-local segments. qemu 7.2 keeps one GDT for all the threads of a
 *    process, so the thread-local entries that set_thread_area fills (the C
 *    library's %gs, Wine's %fs holding the TEB) hold the last thread's base
 *    for every thread, and each reload of the segment register (Wine
 *    reloads both on every return from a system call, qemu on every return
 *    from a signal) puts another thread's data under the running one:
 *    "free(): invalid pointer", "Exception frame is not in stack limits".
 *    The LDT has an entry per selector instead. So each thread's %gs moves
 *    to an LDT entry of its own with the same base, before the thread runs
 *    anything else (the C library makes a thread with the creator's %gs
 *    entry, which must be the GDT one then: it is lent back for that, under
 *    a lock); and the free thread-local GDT entries are taken first,
 *    so that Wine, finding none, gives each thread an LDT entry for %fs too
 *    (above the first 512, which it leaves to the C library once %gs is in
 *    the LDT). The creator keeps the lock until the new thread has moved to
 *    its own entry: a thread still on the lent GDT entry when the next
 *    thread is made would find the next thread's base there at its next
 *    reload (Wine's server socket, errno, the thread's own data: "wine
 *    client error: write: Bad file descriptor", threads waiting forever on
 *    the server). An LDT entry is handed out again only once its thread has
 *    ended (the kernel no longer knows its id); a program with more live
 *    threads than entries stops with a message, rather than share one.
 *    METERLOAD_QEMU_SEGMENTS=off leaves the segments as they are:
 *    setting up a new prefix, where Wine starts many processes at once,
 *    was seen to hang with the change.
 *
 * No headers: it is built with -nostdlib for a target whose C library
 * headers need not be installed, and takes what it calls from the C library
 * already loaded.
 */
typedef __SIZE_TYPE__ size_t;

#define NOREPLACE 0x100000 /* MAP_FIXED_NOREPLACE, the same on i386 and x86-64 */
#define MAPPING_FAILED ((void *)-1)
#define NEXT_SYMBOL ((void *)-1l) /* RTLD_NEXT */
#define ERROR_EXISTS 17           /* EEXIST */

void *dlsym(void *handle, const char *name);
int munmap(void *addr, size_t length);
int *__errno_location(void);

static void *kept_or_refused(void *wanted, void *got, size_t length, int flags) {
  if (!(flags & NOREPLACE) || got == MAPPING_FAILED || got == wanted) return got;
  munmap(got, length);
  *__errno_location() = ERROR_EXISTS;
  return MAPPING_FAILED;
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, long offset) {
  static void *(*next)(void *, size_t, int, int, int, long);
  if (!next) next = (void *(*)(void *, size_t, int, int, int, long))dlsym(NEXT_SYMBOL, "mmap");
  return kept_or_refused(addr, next(addr, length, prot, flags, fd, offset), length, flags);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, long long offset) {
  static void *(*next)(void *, size_t, int, int, int, long long);
  if (!next) next = (void *(*)(void *, size_t, int, int, int, long long))dlsym(NEXT_SYMBOL, "mmap64");
  return kept_or_refused(addr, next(addr, length, prot, flags, fd, offset), length, flags);
}

#ifdef __i386__
/* i386 Linux: signal numbers, SA_SIGINFO, the layout of struct sigaction in
 * glibc, and where ucontext_t keeps the trap number. */
enum { SIGNAL_ILL = 4, SIGNAL_FPE = 8, SIGNAL_SEGV = 11, SIGNAL_COUNT = 65 };
enum { WANTS_INFO = 4 };
enum { REGISTERS_OFFSET = 20, TRAP_REGISTER = 12, CODE_IN_INFO = 2 };
enum { TRAP_DIVIDE = 0, TRAP_ILLEGAL = 6, TRAP_PROTECTION = 13, TRAP_PAGE = 14, TRAP_FLOAT = 16 };
enum { SEGV_MAPPING = 1, SEGV_ACCESS = 2, FPE_INT_DIVIDE = 1 };

typedef void (*info_handler)(int, void *, void *);
struct action {
  info_handler handler;
  unsigned long mask[32];
  int flags;
  void (*restorer)(void);
};

static info_handler wine_handlers[SIGNAL_COUNT];

/* Segments: struct user_desc, its flags, the system calls. */
enum { SYSTEM_WRITE = 4, SYSTEM_GETPID = 20, SYSTEM_MODIFY_LDT = 123, SYSTEM_YIELD = 158, SYSTEM_GETTID = 224 };
enum { SYSTEM_SET_THREAD_AREA = 243, SYSTEM_EXIT_GROUP = 252, SYSTEM_TGKILL = 270, NO_SUCH_THREAD = -3 };
enum { SEGMENT_32BIT = 1, LIMIT_IN_PAGES = 1 << 4, USABLE = 1 << 6 };
enum { FIRST_GS_ENTRY = 1, GS_ENTRIES = 511 }; /* Wine takes 512 and above */
struct segment {
  unsigned entry;
  unsigned base;
  unsigned limit;
  unsigned flags;
};

static long system_call(long number, long first, long second, long third) {
  long result;
  __asm__ volatile("pushl %%ebx\n\tmovl %2, %%ebx\n\tint $0x80\n\tpopl %%ebx"
                   : "=a"(result)
                   : "0"(number), "r"(first), "c"(second), "d"(third)
                   : "memory");
  return result;
}

static unsigned short library_selector; /* the C library's GDT entry for %gs */

static unsigned short gs_selector(void) {
  unsigned short selector;
  __asm__ volatile("movw %%gs, %0" : "=r"(selector));
  return selector;
}

static void load_gs(unsigned short selector) {
  __asm__ volatile("movw %0, %%gs" : : "r"(selector) : "memory");
}

static unsigned thread_base(void) {
  unsigned base;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
  return base;
}

static void lock(int *flag) {
  while (__atomic_exchange_n(flag, 1, __ATOMIC_ACQUIRE)) system_call(SYSTEM_YIELD, 0, 0, 0);
}

static void unlock(int *flag) {
  __atomic_store_n(flag, 0, __ATOMIC_RELEASE);
}

/* Which thread holds each LDT entry for %gs: its thread id; 0 when free,
 * -1 while it is being handed to a thread not yet running. */
static int entry_holders[GS_ENTRIES];
static int entries_lock;

static int thread_ended(int thread) {
  const long process = system_call(SYSTEM_GETPID, 0, 0, 0);
  return thread > 0 && system_call(SYSTEM_TGKILL, process, thread, 0) == NO_SUCH_THREAD;
}

/* An entry for a new thread: a free one, or one whose thread has ended,
 * the oldest first; -1 when live threads hold them all. */
static int take_entry(void) {
  static unsigned cursor;
  int found = -1;
  lock(&entries_lock);
  for (unsigned i = 0; i < GS_ENTRIES && found < 0; ++i) {
    const unsigned at = (cursor + i) % GS_ENTRIES;
    if (entry_holders[at] == 0 || thread_ended(entry_holders[at])) found = (int)at;
  }
  if (found >= 0) {
    entry_holders[found] = -1;
    cursor = (unsigned)found + 1;
  }
  unlock(&entries_lock);
  return found;
}

static void release_entry(int slot) {
  __atomic_store_n(&entry_holders[slot], 0, __ATOMIC_RELEASE);
}

static void stop_without_entries(void) {
  static const char message[] = "wine_under_qemu: all 511 LDT entries for threads' %gs are held by live threads;"
                                " stopping rather than let two threads share one\n";
  system_call(SYSTEM_WRITE, 2, (long)message, sizeof message - 1);
  system_call(SYSTEM_EXIT_GROUP, 70, 0, 0);
}

/* Moves the running thread's %gs to the LDT entry it was given. */
static void own_thread_segment(int slot) {
  if (slot < 0) return;
  const unsigned base = thread_base();
  const unsigned entry = FIRST_GS_ENTRY + (unsigned)slot;
  struct segment segment = {entry, base, 0xfffff, SEGMENT_32BIT | LIMIT_IN_PAGES | USABLE};
  if (system_call(SYSTEM_MODIFY_LDT, 1, (long)&segment, sizeof segment) != 0) {
    release_entry(slot);
    return;
  }
  __atomic_store_n(&entry_holders[slot], (int)system_call(SYSTEM_GETTID, 0, 0, 0), __ATOMIC_RELEASE);
  load_gs((unsigned short)(entry << 3 | 7)); /* LDT, ring 3 */
}

static int create_lock; /* held while the C library's GDT entry is lent */

/* In a forked child only the forking thread goes on, with a new id, and a
 * lock another thread held stays taken. */
static void after_fork_in_child(void) {
  create_lock = 0;
  entries_lock = 0;
  const unsigned short selector = gs_selector();
  if ((selector & 4) && (selector >> 3) >= FIRST_GS_ENTRY && (selector >> 3) < FIRST_GS_ENTRY + GS_ENTRIES) {
    entry_holders[(selector >> 3) - FIRST_GS_ENTRY] = (int)system_call(SYSTEM_GETTID, 0, 0, 0);
  }
}

int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void), void *library);

char *getenv(const char *name);
static int segments_kept;

__attribute__((constructor)) static void segments_per_thread(void) {
  const char *setting = getenv("METERLOAD_QEMU_SEGMENTS");
  segments_kept = setting && setting[0] == 'o' && setting[1] == 'f' && setting[2] == 'f' && !setting[3];
  if (segments_kept) return;
  library_selector = gs_selector();
  /* The free thread-local GDT entries, so that Wine takes none. */
  for (int i = 0; i < 3; ++i) {
    struct segment taken = {~0u, 0, 0, SEGMENT_32BIT | USABLE};
    if (system_call(SYSTEM_SET_THREAD_AREA, (long)&taken, 0, 0) != 0) break;
  }
  __register_atfork(0, 0, after_fork_in_child, 0);
  own_thread_segment(take_entry());
}

struct thread_start {
  void *(*routine)(void *);
  void *argument;
  int slot;
  int moved; /* set once the new thread no longer uses the lent entry */
};
void *malloc(size_t size);
void free(void *pointer);

static void *with_own_segment(void *start) {
  struct thread_start *told = start;
  const struct thread_start what = *told;
  own_thread_segment(what.slot);
  __atomic_store_n(&told->moved, 1, __ATOMIC_RELEASE);
  return what.routine(what.argument);
}

int pthread_create(void *thread, const void *attributes, void *(*routine)(void *), void *argument) {
  static int (*next)(void *, const void *, void *(*)(void *), void *);
  if (!next) next = (int (*)(void *, const void *, void *(*)(void *), void *))dlsym(NEXT_SYMBOL, "pthread_create");
  if (segments_kept) return next(thread, attributes, routine, argument);
  struct thread_start *start = malloc(sizeof *start);
  if (!start) return next(thread, attributes, routine, argument);
  const int slot = take_entry();
  if (slot < 0) stop_without_entries();
  start->routine = routine;
  start->argument = argument;
  start->slot = slot;
  start->moved = 0;
  const unsigned short own = gs_selector();
  const unsigned base = thread_base();
  lock(&create_lock);
  struct segment library = {library_selector >> 3, base, 0xfffff, SEGMENT_32BIT | LIMIT_IN_PAGES | USABLE};
  system_call(SYSTEM_SET_THREAD_AREA, (long)&library, 0, 0);
  load_gs(library_selector);
  const int result = next(thread, attributes, with_own_segment, start);
  load_gs(own);
  /* The new thread runs on the lent entry until it has moved to its own. */
  while (result == 0 && !__atomic_load_n(&start->moved, __ATOMIC_ACQUIRE)) system_call(SYSTEM_YIELD, 0, 0, 0);
  unlock(&create_lock);
  if (result != 0) release_entry(slot);
  free(start);
  return result;
}

static unsigned trap_number(int signal, const int *info) {
  const int code = info[CODE_IN_INFO];
  switch (signal) {
    case SIGNAL_ILL: return TRAP_ILLEGAL;
    case SIGNAL_FPE: return code == FPE_INT_DIVIDE ? TRAP_DIVIDE : TRAP_FLOAT;
    default: return code == SEGV_MAPPING || code == SEGV_ACCESS ? TRAP_PAGE : TRAP_PROTECTION;
  }
}

static void with_trap_number(int signal, void *info, void *context) {
  unsigned *registers = (unsigned *)((char *)context + REGISTERS_OFFSET);
  if (registers[TRAP_REGISTER] == ~0u) registers[TRAP_REGISTER] = trap_number(signal, info);
  wine_handlers[signal](signal, info, context);
}

int sigaction(int signal, const struct action *act, struct action *old) {
  static int (*next)(int, const struct action *, struct action *);
  if (!next) next = (int (*)(int, const struct action *, struct action *))dlsym(NEXT_SYMBOL, "sigaction");
  const int fault = signal == SIGNAL_ILL || signal == SIGNAL_FPE || signal == SIGNAL_SEGV;
  if (!fault || !act || !(act->flags & WANTS_INFO) || act->handler == with_trap_number) {
    return next(signal, act, old);
  }
  const info_handler before = wine_handlers[signal];
  struct action wrapped = *act;
  wrapped.handler = with_trap_number;
  wine_handlers[signal] = act->handler;
  const int result = next(signal, &wrapped, old);
  if (old && old->handler == with_trap_number) old->handler = before;
  return result;
}
#endif
