/*
 * Gives the tests one set of file, link, environment and child-process helpers over two systems,
 * with a Windows and a POSIX branch wherever the standard library does not cover both. Paths come
 * in and go out as std::string and pass through FsPath and Utf8 where std::filesystem is used,
 * which on Windows converts between UTF-8 and wide characters. Most helpers that change something
 * throw when they fail, so a broken setup stops the test, while the cleanup in destructors of
 * temporary directories collects errors in an error_code instead. The working directory belongs to
 * the whole process, so a change of it reaches every thread.
 */
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
extern char** environ;
#endif

namespace testutil {

// The condition is checked before the deadline, so it runs at least once even with a limit of
// zero, and one that already holds returns without a sleep. The steady clock keeps the limit
// independent of changes to the wall clock.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Paths are UTF-8 everywhere in the tests, as in the program.
fs::path FsPath(const std::string& utf8) { return fs::path(platform::win32::Widen(utf8)); }
std::string Utf8(const fs::path& p) { return platform::win32::Narrow(p.native()); }
#else
fs::path FsPath(const std::string& path) { return fs::path(path); }
std::string Utf8(const fs::path& p) { return p.string(); }
#endif

}  // namespace

std::string TempDir::operator/(const std::string& name) const {
#ifdef _WIN32
  // The slashes are converted after joining, so "src/forms" becomes "src\forms" below the
  // directory.
  std::string out = path_ + "\\" + name;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
#else
  return path_ + "/" + name;
#endif
}

#ifdef _WIN32
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937 rng(seed());
  const fs::path base = fs::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    const fs::path dir = base / (L"kv-test-" + std::to_wstring(rng() % 100000000));
    // Creation fails when the name is taken, so success means this object made the directory and
    // may delete it later. A failure draws another random name, up to 100 times.
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      path_ = Utf8(dir.lexically_normal());
      // operator/ puts in its own separator, so a trailing one is dropped here.
      if (!path_.empty() && (path_.back() == '\\' || path_.back() == '/')) path_.pop_back();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files behind, which Windows will not delete.
  for (auto it = fs::recursive_directory_iterator(FsPath(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // With the error_code the removal reports failure without a filesystem_error, which must not
  // leave a destructor.
  fs::remove_all(FsPath(path_), ec);
}
#else
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kv-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place and creates the directory in the same step, hence
  // the writable buffer that then serves as the path.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave directories without permissions behind; give them back.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are left out because fs::permissions follows them and would change a target that may
    // lie outside the tree. The change comes before the increment, which is what descends into the
    // directory and needs the permission.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The walk yields only what lies below the root, so the root gets its permissions separately,
  // before remove_all has to list and empty it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}
#endif

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps "\n" from becoming "\r\n" on Windows, so the file holds exactly the given
  // bytes.
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void SetTimes(const std::string& path, long long seconds, long nanos) {
#ifdef _WIN32
  // FILETIME counts steps of 100 ns from 1601, and the last term shifts the count from 1970. The
  // division drops what is left over: 250 nanos add 2 ticks.
  const long long ticks = seconds * 10'000'000 + nanos / 100 + 116444736000000000LL;
  const FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The backup flag is what lets CreateFileW open a directory, and the reparse-point flag opens a
  // link itself, not its target.
  platform::win32::Handle h(
      CreateFileW(platform::win32::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h || !SetFileTime(h.get(), nullptr, &t, &t)) {
    throw std::runtime_error("cannot set the times of " + path);
  }
#else
  const timespec times[2] = {{static_cast<time_t>(seconds), nanos},
                             {static_cast<time_t>(seconds), nanos}};
  // AT_SYMLINK_NOFOLLOW sets the times of the link itself, matching the Windows branch.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the times of " + path);
  }
#endif
}

void MakeHidden(const std::string& path) {
#ifdef _WIN32
  const std::wstring w = platform::win32::Widen(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN)) {
    throw std::runtime_error("cannot hide " + path);
  }
#else
  (void)path;
#endif
}

void SetMode(const std::string& path, unsigned mode) {
#ifdef _WIN32
  const std::wstring w = platform::win32::Widen(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  // Only the bit 0200 decides: 0444 lacks it and sets the read-only attribute, 0644 has it and
  // clears the attribute. The other attributes stay as they were.
  const DWORD want = (mode & 0200) != 0 ? attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                        : attrs | FILE_ATTRIBUTE_READONLY;
  if (attrs == INVALID_FILE_ATTRIBUTES || (want != attrs && !SetFileAttributesW(w.c_str(), want))) {
    throw std::runtime_error("cannot change the attributes of " + path);
  }
#else
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error("cannot chmod " + path);
  }
#endif
}

bool MakeSymlink(const std::string& target, const std::string& link, bool isDir) {
#ifdef _WIN32
  // The link keeps its target as text, so the slashes are converted before it is made.
  std::string nativeTarget = target;
  for (char& c : nativeTarget) {
    if (c == '/') c = '\\';
  }
  // Windows tells file links from directory links when they are created, so the caller has to say
  // which one it wants.
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (isDir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  const std::wstring wlink = platform::win32::Widen(link);
  if (!CreateSymbolicLinkW(wlink.c_str(), platform::win32::Widen(nativeTarget).c_str(), flags)) {
    return false;
  }
  // Wine answers success and makes nothing.
  const DWORD attrs = GetFileAttributesW(wlink.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  (void)isDir;
  return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

void Rename(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // Windows refuses to rename a directory while another thread (a watcher)
  // has it open for a listing; that lasts moments.
  const std::wstring wfrom = platform::win32::Widen(from), wto = platform::win32::Widen(to);
  // 100 tries with 10 ms between them ride out about one second of refusals before giving up.
  for (int tries = 0; tries < 100; ++tries) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    Sleep(10);
  }
  throw std::runtime_error("cannot rename " + from + " to " + to + ": error " +
                           std::to_string(GetLastError()));
#else
  fs::rename(from, to);
#endif
}

void RemoveAll(const std::string& path) { fs::remove_all(FsPath(path)); }

void CopyRegularFile(const std::string& from, const std::string& to) {
  fs::copy_file(FsPath(from), FsPath(to), fs::copy_options::overwrite_existing);
}

std::string CurrentDir() { return Utf8(fs::current_path()); }

void ChangeDir(const std::string& dir) { fs::current_path(FsPath(dir)); }

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  // Only a failed open gives nullopt; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The status is that of the link itself, so a dangling link exists. The call fills ec and
  // therefore stands left of the check; any error counts as not existing.
  return fs::symlink_status(FsPath(path), ec).type() != fs::file_type::not_found && !ec;
}

void MakeDirs(const std::string& path) { fs::create_directories(FsPath(path)); }

// The order is whatever the directory iteration yields, so a caller that compares lists has to
// sort them. A missing root gives an empty list, and an error during the walk ends it with the
// files found so far.
std::vector<std::string> ListFiles(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           FsPath(root), fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(Utf8(it->path()));
  }
  return out;
}

#ifdef _WIN32
namespace {

using platform::win32::Handle;
using platform::win32::Widen;

// Reads a pipe to its end on its own thread, so the two pipes never block
// each other.
std::thread Drain(HANDLE pipe, std::string* sink) {
  // ReadFile reports the end of a pipe by failing, once every write handle to it is closed. The
  // sink is filled without a lock, so it must outlive the thread and be read only after the join.
  return std::thread([pipe, sink] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr)) sink->append(buf, n);
  });
}

}  // namespace

// Builds the command line and environment block, starts the child on two pipes and the NUL device,
// drains both pipes to their ends and then collects the exit code. A child that cannot be started
// is an exception here, whereas the POSIX version reports it as a status.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env) {
  std::vector<std::wstring> args;
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(Widen(argv[i]));
  std::wstring line = platform::win32::ProgramCommandLine(Widen(argv.at(0)), args);
  line.push_back(L'\0');

  // The block is a run of "name=value" strings, each ended by a zero, with one more zero after the
  // last.
  std::wstring block;
  wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* e = inherited; *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry = e;
    // The search starts at the second character because Windows keeps per-drive directories in
    // entries such as "=C:=C:\dir", whose name "=C:" itself begins with the sign.
    const std::wstring name = entry.substr(0, entry.find(L'=', 1));
    bool replaced = false;
    // Names on Windows ignore case, so a given "PATH" has to displace an inherited "Path" or the
    // child would get both.
    for (const auto& kv : env)
      replaced = replaced || platform::win32::EqualFoldW(Widen(kv.first), name);
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(inherited);
  for (const auto& [k, v] : env) block += Widen(k) + L"=" + Widen(v) + L'\0';
  block += L'\0';

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!CreatePipe(&outR, &outW, &inherit, 0) || !CreatePipe(&errR, &errW, &inherit, 0)) {
    throw std::runtime_error("pipe failed");
  }
  Handle outRead(outR), outWrite(outW), errRead(errR), errWrite(errW);
  // Both ends were created inheritable, but the child needs just the write ends, so the read ends
  // are taken out of inheritance before it starts.
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input.get();
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  const std::wstring app = Widen(argv[0]);
  const std::wstring dir = Widen(cwd);
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                      cwd.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    throw std::runtime_error("cannot start " + argv[0] + ": error " +
                             std::to_string(GetLastError()));
  }
  Handle process(pi.hProcess);
  CloseHandle(pi.hThread);
  // The parent's copies of the write ends must go before the draining: while one is open the pipes
  // never end and the joins below would hang.
  outWrite.Close();
  errWrite.Close();
  input.Close();
  ProcessResult result;
  std::thread out = Drain(outR, &result.out);
  std::thread err = Drain(errR, &result.err);
  out.join();
  err.join();
  // Waiting comes after the pipes are drained, since a child blocked on a full pipe could not
  // exit.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.status = static_cast<int>(code);
  return result;
}
#else
// Prepares everything that allocates before the fork, lets the child only redirect, change
// directory and exec, and reads both pipes in one poll loop so that neither can fill up and block
// the child.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  // Close-on-exec drops the original pipe ends when the child execs; the copies dup2 makes on 0, 1
  // and 2 do not carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // The pointers refer into the strings, so both string vectors must be complete first: growing
  // one could move its strings.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Failures in the child show up as exit statuses, 126 for the directory and 127 for the exec.
    // _exit skips the exit handlers and buffered output copied from the parent. A relative argv[0]
    // is resolved after this change of directory, so against cwd.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // A read reports the end only when no write end is left open, so the parent gives up its own.
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll ignores the negative descriptor of a finished stream. Any event counts, not just
      // POLLIN, because a hang-up may arrive alone and the read has to see the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child killed by signal 9 gives 128 + 9 = 137, as a shell reports it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
#endif

#ifdef _WIN32
DriveDirs::DriveDirs() : cwd_(CurrentDir()) {
  wchar_t buf[1024];
  const DWORD n = GetEnvironmentVariableW(L"=Z:", buf, 1024);
  if (n > 0 && n < 1024) z_ = buf;
}

// The delegated constructor saves the old values before anything changes. Once it has finished the
// object counts as constructed, so the destructor restores them even if ChangeDir throws here.
DriveDirs::DriveDirs(const std::string& cwd, const std::string& zDir) : DriveDirs() {
  ChangeDir(cwd);
  SetEnvironmentVariableW(L"=Z:", platform::win32::Widen(zDir).c_str());
}

DriveDirs::~DriveDirs() {
  ChangeDir(cwd_);
  // A null value deletes the variable, which puts back the state where it was not set.
  SetEnvironmentVariableW(L"=Z:", z_.empty() ? nullptr : z_.c_str());
}
#endif

}  // namespace testutil
