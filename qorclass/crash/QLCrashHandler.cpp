#include "qorclass/crash/QLCrashHandler.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <time.h>
#include <algorithm>
#include <string>
#include <vector>

#include "qorbasekits/cache/QLCache.h"

static_assert(sizeof(CrashHandOffRecord) <= QLCrash::kMappingSize, "record must fit the mapping");
static_assert(offsetof(CrashHandOffRecord, dataPath) == 32, "8-byte fields first");

namespace {

// ---- Client side: prepared at start, used by the signal handler only.

CrashHandOffRecord g_prepared;        // data path, version and names; numbers added at the crash
void* g_view = nullptr;               // the memory file, mapped for the client's life
int g_crashEvent = -1;
int g_doneEvent = -1;
pid_t g_child = 0;
int g_childFd = -1;  // readable once the child ended
char g_altStack[64 * 1024];
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void crashSignalHandler(int sig, siginfo_t*, void* context) {
  CrashHandOffRecord* rec = static_cast<CrashHandOffRecord*>(g_view);
  memcpy(rec, &g_prepared, sizeof(g_prepared));
  rec->exceptionPointers = reinterpret_cast<uint64_t>(context);
  rec->threadId = static_cast<uint64_t>(syscall(SYS_gettid));
  rec->processId = static_cast<uint64_t>(getpid());
  rec->signal = static_cast<uint64_t>(sig);
  const uint64_t one = 1;
  if (write(g_crashEvent, &one, sizeof(one)) == sizeof(one)) {
    // Until the child wrote the dump and then its notes (it ends after
    // them), at most a minute in all.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int fds[] = {g_doneEvent, g_childFd};
    for (int fd : fds) {
      if (fd < 0) continue;
      for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        const long left = QLCrash::kChildWaitMs - spent;
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) >= 0 || errno != EINTR) break;
      }
    }
  }
  // The default action ends the process.
  signal(sig, SIG_DFL);
  raise(sig);
}

void installHandlers() {
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof(g_altStack);
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = crashSignalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void copyUtf8(char* dst, size_t size, const QString& text) {
  memset(dst, 0, size);
  const QByteArray b = text.toUtf8();
  if (static_cast<size_t>(b.size()) < size) memcpy(dst, b.constData(), static_cast<size_t>(b.size()));
}

// ---- Child side

const CrashHandOffRecord* g_record = nullptr;  // the mapped record
QString g_dumpPath;                            // written by the crash thread, read after it finished

struct Mapping {
  uint64_t start = 0, end = 0, offset = 0;
  std::string perms, path;
};

std::vector<Mapping> readMaps(pid_t pid) {
  std::vector<Mapping> maps;
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
  if (!f) return maps;
  char line[4096];
  while (fgets(line, sizeof(line), f)) {
    Mapping m;
    char perms[8] = {0};
    unsigned long long s = 0, e = 0, off = 0;
    int pathAt = 0;
    if (sscanf(line, "%llx-%llx %7s %llx %*s %*s %n", &s, &e, perms, &off, &pathAt) < 4) continue;
    m.start = s;
    m.end = e;
    m.offset = off;
    m.perms = perms;
    if (pathAt > 0) {
      std::string p(line + pathAt);
      while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.pop_back();
      m.path = p;
    }
    maps.push_back(m);
  }
  fclose(f);
  return maps;
}

std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> tids;
  QDir dir(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) tids.push_back(name.toInt());
  return tids;
}

void putNote(std::string& out, uint32_t type, const char* name, const void* desc, size_t size) {
  const uint32_t namesz = static_cast<uint32_t>(strlen(name) + 1);
  const uint32_t descsz = static_cast<uint32_t>(size);
  out.append(reinterpret_cast<const char*>(&namesz), 4);
  out.append(reinterpret_cast<const char*>(&descsz), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  out.append(name, namesz);
  out.append((4 - namesz % 4) % 4, '\0');
  out.append(static_cast<const char*>(desc), size);
  out.append((4 - size % 4) % 4, '\0');
}

// The fault context's general registers over what ptrace reports for the
// thread (the thread itself now waits inside the handler).
void applyContext(user_regs_struct& r, const ucontext_t& uc) {
  const greg_t* g = uc.uc_mcontext.gregs;
  r.r8 = g[REG_R8], r.r9 = g[REG_R9], r.r10 = g[REG_R10], r.r11 = g[REG_R11];
  r.r12 = g[REG_R12], r.r13 = g[REG_R13], r.r14 = g[REG_R14], r.r15 = g[REG_R15];
  r.rdi = g[REG_RDI], r.rsi = g[REG_RSI], r.rbp = g[REG_RBP], r.rbx = g[REG_RBX];
  r.rdx = g[REG_RDX], r.rax = g[REG_RAX], r.rcx = g[REG_RCX], r.rsp = g[REG_RSP];
  r.rip = g[REG_RIP], r.eflags = g[REG_EFL];
}

struct Segment {
  uint64_t start, end;
  uint32_t flags;
};

// Reads a value of the crashed process.
template <typename T>
bool readAt(int mem, uint64_t addr, T* out) {
  return mem >= 0 && pread(mem, out, sizeof(T), static_cast<off_t>(addr)) == static_cast<ssize_t>(sizeof(T));
}

// The memory a debugger walks to find the loaded shared libraries: the
// program's dynamic section, the dynamic linker's debug record and its list
// of loaded objects with their names. Without it, frames in a shared library
// stay unnamed. Bounded: at most 4,096 objects, names of at most 4 KiB.
void addLoaderState(int mem, const QByteArray& auxv, uint64_t page, std::vector<Segment>& segments) {
  uint64_t phdrAt = 0, phnum = 0;
  for (int i = 0; i + 16 <= auxv.size(); i += 16) {
    uint64_t kv[2];
    memcpy(kv, auxv.constData() + i, sizeof(kv));
    if (kv[0] == AT_PHDR) phdrAt = kv[1];
    if (kv[0] == AT_PHNUM) phnum = kv[1];
  }
  if (phdrAt == 0 || phnum == 0 || phnum > 256) return;
  uint64_t bias = 0, dynAt = 0, dynSize = 0;
  for (uint64_t i = 0; i < phnum; ++i) {
    Elf64_Phdr ph{};
    if (!readAt(mem, phdrAt + i * sizeof(Elf64_Phdr), &ph)) return;
    if (ph.p_type == PT_PHDR) bias = phdrAt - ph.p_vaddr;
    if (ph.p_type == PT_DYNAMIC) {
      dynAt = ph.p_vaddr;
      dynSize = ph.p_memsz;
    }
  }
  if (dynAt == 0 || dynSize == 0 || dynSize > (1u << 20)) return;
  dynAt += bias;
  auto add = [&](uint64_t at, uint64_t len) {
    if (at == 0 || len == 0) return;
    segments.push_back({at & ~(page - 1), (at + len + page - 1) & ~(page - 1), PF_R | PF_W});
  };
  add(dynAt, dynSize);
  uint64_t debugAt = 0;
  for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= dynSize; off += sizeof(Elf64_Dyn)) {
    Elf64_Dyn d{};
    if (!readAt(mem, dynAt + off, &d) || d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_DEBUG) debugAt = d.d_un.d_ptr;
  }
  if (debugAt == 0) return;
  // r_debug: version, first object, breakpoint address, state, loader base.
  add(debugAt, 40);
  uint64_t node = 0;
  if (!readAt(mem, debugAt + 8, &node)) return;
  for (int n = 0; node != 0 && n < 4096; ++n) {
    // link_map's public part: base, name, dynamic section, next, previous.
    uint64_t lm[5];
    if (!readAt(mem, node, &lm)) break;
    add(node, sizeof(lm));
    if (lm[1] != 0) {
      char name[4096];
      const ssize_t got = pread(mem, name, sizeof(name), static_cast<off_t>(lm[1]));
      if (got > 0) add(lm[1], static_cast<uint64_t>(strnlen(name, static_cast<size_t>(got)) + 1));
    }
    node = lm[3];
  }
}

// Sorts the segments and joins those that touch or overlap.
std::vector<Segment> mergeSegments(std::vector<Segment> in) {
  std::sort(in.begin(), in.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
  std::vector<Segment> out;
  for (const Segment& s : in) {
    if (!out.empty() && s.start <= out.back().end) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// Writes the client's threads, their stack windows and its mapped files as
// an ELF core. The client must be the child's parent.
bool writeCore(const CrashHandOffRecord& rec, const QString& path) {
  const pid_t pid = static_cast<pid_t>(rec.processId);
  if (pid != getppid()) return false;
  std::vector<pid_t> attached;
  for (pid_t tid : threadsOf(pid)) {
    if (ptrace(PTRACE_ATTACH, tid, nullptr, nullptr) != 0) continue;
    int st = 0;
    if (waitpid(tid, &st, __WALL) == tid) attached.push_back(tid);
  }
  if (attached.empty()) return false;

  const std::string memPath = "/proc/" + std::to_string(pid) + "/mem";
  const int mem = open(memPath.c_str(), O_RDONLY);
  const std::vector<Mapping> maps = readMaps(pid);
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

  std::string notes;
  // Process information first, then the crashing thread, then the others.
  elf_prpsinfo ps{};
  ps.pr_pid = pid;
  ps.pr_ppid = getpid();
  snprintf(ps.pr_fname, sizeof(ps.pr_fname), "%s", QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8().constData());
  snprintf(ps.pr_psargs, sizeof(ps.pr_psargs), "%s", ps.pr_fname);
  putNote(notes, NT_PRPSINFO, "CORE", &ps, sizeof(ps));

  std::vector<Segment> segments;
  std::vector<pid_t> order;
  const pid_t crashTid = static_cast<pid_t>(rec.threadId);
  for (pid_t t : attached)
    if (t == crashTid) order.push_back(t);
  for (pid_t t : attached)
    if (t != crashTid) order.push_back(t);
  for (pid_t tid : order) {
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) continue;
    elf_prstatus st{};
    st.pr_pid = tid;
    st.pr_ppid = getpid();
    if (tid == crashTid) {
      ucontext_t uc;
      if (mem >= 0 && pread(mem, &uc, sizeof(uc), static_cast<off_t>(rec.exceptionPointers)) ==
                          static_cast<ssize_t>(sizeof(uc))) {
        applyContext(regs, uc);
      }
      st.pr_cursig = static_cast<short>(rec.signal);
      st.pr_info.si_signo = static_cast<int>(rec.signal);
    }
    static_assert(sizeof(st.pr_reg) == sizeof(regs), "register layout");
    memcpy(&st.pr_reg, &regs, sizeof(regs));
    putNote(notes, NT_PRSTATUS, "CORE", &st, sizeof(st));
    // The thread's stack window: a little below the stack pointer, up to
    // 256 KiB above it, within its mapping.
    for (const Mapping& m : maps) {
      if (regs.rsp < m.start || regs.rsp >= m.end) continue;
      const uint64_t lo = std::max<uint64_t>(m.start, (regs.rsp & ~(page - 1)) - page);
      const uint64_t hi = std::min<uint64_t>(m.end, lo + 256 * 1024);
      segments.push_back({lo, hi, PF_R | PF_W});
      break;
    }
  }
  // The auxiliary vector lets a debugger place the program in memory.
  {
    const QByteArray auxv = [&] {
      QFile f(QStringLiteral("/proc/%1/auxv").arg(pid));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    if (!auxv.isEmpty()) putNote(notes, NT_AUXV, "CORE", auxv.constData(), static_cast<size_t>(auxv.size()));
    addLoaderState(mem, auxv, page, segments);
    segments = mergeSegments(std::move(segments));
  }
  // The mapped files.
  {
    std::string desc, names;
    uint64_t count = 0;
    std::string entries;
    for (const Mapping& m : maps) {
      if (m.path.empty() || m.path[0] != '/') continue;
      const uint64_t e[3] = {m.start, m.end, m.offset / page};
      entries.append(reinterpret_cast<const char*>(e), sizeof(e));
      names.append(m.path).push_back('\0');
      ++count;
    }
    desc.append(reinterpret_cast<const char*>(&count), 8);
    desc.append(reinterpret_cast<const char*>(&page), 8);
    desc += entries;
    desc += names;
    putNote(notes, NT_FILE, "CORE", desc.data(), desc.size());
  }

  const int fd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    const size_t phnum = 1 + segments.size();
    Elf64_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
    eh.e_type = ET_CORE;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = static_cast<Elf64_Half>(phnum);
    std::vector<Elf64_Phdr> ph(phnum);
    uint64_t offset = sizeof(Elf64_Ehdr) + phnum * sizeof(Elf64_Phdr);
    ph[0].p_type = PT_NOTE;
    ph[0].p_offset = offset;
    ph[0].p_filesz = notes.size();
    offset = (offset + notes.size() + page - 1) & ~(page - 1);
    for (size_t i = 0; i < segments.size(); ++i) {
      Elf64_Phdr& p = ph[i + 1];
      p.p_type = PT_LOAD;
      p.p_flags = segments[i].flags;
      p.p_offset = offset;
      p.p_vaddr = segments[i].start;
      p.p_filesz = p.p_memsz = segments[i].end - segments[i].start;
      p.p_align = page;
      offset += p.p_filesz;
    }
    ok = write(fd, &eh, sizeof(eh)) == sizeof(eh);
    ok = ok && write(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr)) == static_cast<ssize_t>(ph.size() * sizeof(Elf64_Phdr));
    ok = ok && pwrite(fd, notes.data(), notes.size(), static_cast<off_t>(ph[0].p_offset)) ==
                   static_cast<ssize_t>(notes.size());
    std::vector<char> buf;
    for (size_t i = 0; ok && i < segments.size(); ++i) {
      buf.assign(ph[i + 1].p_filesz, 0);
      // Unreadable pages stay zero.
      if (mem >= 0) (void)!pread(mem, buf.data(), buf.size(), static_cast<off_t>(segments[i].start));
      ok = pwrite(fd, buf.data(), buf.size(), static_cast<off_t>(ph[i + 1].p_offset)) ==
           static_cast<ssize_t>(buf.size());
    }
    close(fd);
  }
  if (mem >= 0) close(mem);
  for (pid_t tid : attached) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  return ok;
}

int crashHandlerMain() {
  void* view = mmap(nullptr, QLCrash::kMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, QLCrash::kRecordFd, 0);
  if (view == MAP_FAILED) return 1;
  g_record = static_cast<const CrashHandOffRecord*>(view);
  fprintf(stdout, "waiting for crash event.\n");
  fflush(stdout);
  uint64_t v = 0;
  ssize_t n;
  while ((n = read(QLCrash::kCrashEventFd, &v, sizeof(v))) < 0 && errno == EINTR) {
  }
  if (n != sizeof(v)) return 1;
  fprintf(stdout, "Crash detected. Creating dump...\n");
  fflush(stdout);
  CrashHandOffRecord rec;
  memcpy(&rec, g_record, sizeof(rec));
  rec.dataPath[1023] = 0;
  rec.version[63] = 0;
  const QString dataPath = QString::fromUtf16(rec.dataPath);
  const QString folder = dataPath + QStringLiteral("/dump/");
  QDir().mkdir(folder);
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  g_dumpPath = folder + QLCrash::dumpFileName(rec.version, local);
  if (!writeCore(rec, g_dumpPath)) g_dumpPath.clear();
  const uint64_t one = 1;
  (void)!write(QLCrash::kDoneEventFd, &one, sizeof(one));
  return 0;
}

}  // namespace

// ---- Client side

CrashHandOffRecord QLCrash::prepareRecord(const QString& dataPathIn, const QString& version,
                                          const QString& organization, const QString& application) {
  CrashHandOffRecord r;
  memset(&r, 0, sizeof(r));
  const QString dataPath = dataPathIn.left(1023);
  memcpy(r.dataPath, dataPath.utf16(), static_cast<size_t>(dataPath.size()) * sizeof(char16_t));
  const QByteArray v = version.toUtf8();
  if (v.size() <= 63) memcpy(r.version, v.constData(), static_cast<size_t>(v.size()));
  copyUtf8(r.organization, sizeof(r.organization), organization);
  copyUtf8(r.application, sizeof(r.application), application);
  return r;
}

bool QLCrash::startCrashHandler(const QString& version) {
  g_prepared = prepareRecord(QLCache::appDataPath, version, QCoreApplication::organizationName(),
                             QCoreApplication::applicationName());

  g_crashEvent = eventfd(0, EFD_CLOEXEC);
  g_doneEvent = eventfd(0, EFD_CLOEXEC);
  if (g_crashEvent < 0 || g_doneEvent < 0) fprintf(stderr, "Could not initialize crash event object.\n");
  const int memfd = memfd_create("ql_crash_mmf", MFD_CLOEXEC);
  if (memfd < 0 || ftruncate(memfd, kMappingSize) != 0) {
    if (memfd >= 0) close(memfd);
    return false;
  }
  g_view = mmap(nullptr, kMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (g_view == MAP_FAILED) {
    g_view = nullptr;
    close(memfd);
    return false;
  }

  const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: dies with the client; its three descriptors at fixed
    // numbers, nothing else inherited.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    dup2(memfd, kRecordFd);
    dup2(g_crashEvent, kCrashEventFd);
    dup2(g_doneEvent, kDoneEventFd);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    char arg[] = "--crash-handle";
    char* argv[] = {const_cast<char*>(program.constData()), arg, nullptr};
    execv(program.constData(), argv);
    _exit(127);
  }
  close(memfd);
  if (pid < 0) return false;
  g_child = pid;
  g_childFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Only the child may trace the client.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  installHandlers();
  return true;
}

long QLCrash::childPid() { return g_child; }

QString QLCrash::dumpFileName(const char* version, const struct tm& t) {
  char name[160];
  snprintf(name, sizeof(name), "crash_%s_%04d%02d%02d_%02d%02d%02d.dmp", version, t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return QString::fromUtf8(name);
}

QString QLCrash::findNewestFile(const QString& folder, const QString& nameFilter) {
  QDir dir(folder);
  if (!dir.exists()) return QString();
  const QFileInfoList files = dir.entryInfoList({nameFilter}, QDir::Files, QDir::Time);
  return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first().absoluteFilePath());
}

// ---- Child side

int QLCrash::runCrashChild(int argc, char** argv) {
  QLCrashApplication app(argc, argv);
  auto* thread = new QLCrashThread(&crashHandlerMain);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, &app, &QLCrashApplication::onDumpFinished, Qt::QueuedConnection);
  thread->start(QThread::TimeCriticalPriority);
  QCoreApplication::exec();
  return 0;
}

void QLCrashApplication::onDumpFinished() {
  qDebug("CrashApplication::onDumpFinished");
  qDebug("%s", g_dumpPath.toUtf8().constData());
  if (!g_record) {
    QCoreApplication::quit();
    return;
  }
  // The client's settings store: the names it runs under.
  char org[256], appName[256];
  memcpy(org, g_record->organization, sizeof(org));
  memcpy(appName, g_record->application, sizeof(appName));
  org[255] = appName[255] = 0;
  setOrganizationName(QString::fromUtf8(org));
  setApplicationName(QString::fromUtf8(appName));
  QSettings settings(organizationName(), applicationName());
  const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
  QLCache::appDataPath = locations.isEmpty() ? QString() : locations.first();
  QDir().mkpath(QLCache::appDataPath);
  settings.setValue(QStringLiteral("uploadCrash"), 1);
  settings.setValue(QStringLiteral("acc/crash/uid"), settings.value(QStringLiteral("acc/uid"), QString()));
  settings.setValue(QStringLiteral("acc/crash/phone"), settings.value(QStringLiteral("acc/phone"), QString()));
  const QString log = QLCrash::findNewestFile(QLCache::appDataPath + QStringLiteral("/log"), QStringLiteral("*.log"));
  if (!log.isEmpty()) settings.setValue(QStringLiteral("appLogPath"), log);
  const QString dump = QLCrash::findNewestFile(QLCache::appDataPath + QStringLiteral("/dump"), QStringLiteral("*.dmp"));
  if (!dump.isEmpty()) settings.setValue(QStringLiteral("dumpLogPath"), dump);
  settings.sync();
  QCoreApplication::quit();
}
