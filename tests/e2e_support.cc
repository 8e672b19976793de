#include "e2e_support.h"

#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

const char* const program = WRENFOLD_BINARY;

using namespace std::chrono_literals;
using test_support::client;

// ---- The private namespaces ----------------------------------------------------

namespace {

std::string system_error(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Writes one of the /proc files that set up a user namespace. Returns why it failed, or "".
std::string write_proc_file(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return system_error(std::string("open ") + path, errno);
  ssize_t written = write(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) return system_error(std::string("write ") + path, error);
  return "";
}

// A new network namespace holds only a loopback interface, and that one is down.
std::string bring_loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_error("socket for the loopback interface", errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    why = system_error("SIOCGIFFLAGS on lo", errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) why = system_error("SIOCSIFFLAGS on lo", errno);
  }
  close(fd);
  return why;
}

// A new mount namespace starts with copies of the machine's mounts that still
// share mount events with it: a file a test mounts would show up outside.
std::string stop_sharing_mounts() {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return system_error("making / private", errno);
  }
  return "";
}

}  // namespace

std::string enter_private_namespaces() {
  constexpr int namespaces = CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS;
  if (geteuid() == 0) {
    if (unshare(namespaces) != 0) return system_error("unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS)", errno);
  } else {
    // Not root: a user namespace of our own makes us root inside it, which is
    // enough to own the other namespaces and to bind port 113 in the network one.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | namespaces) != 0) {
      return system_error("unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS)", errno);
    }
    if (std::string why = write_proc_file("/proc/self/setgroups", "deny"); !why.empty()) return why;
    if (std::string why = write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n"); !why.empty()) {
      return why;
    }
    if (std::string why = write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"); !why.empty()) {
      return why;
    }
  }
  if (std::string why = stop_sharing_mounts(); !why.empty()) return why;
  return bring_loopback_up();
}

bool running_as_real_root() {
  // Outside any user namespace of our own, uid 0 maps to uid 0 of the machine.
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 1;
  unsigned long outside = 1;
  return geteuid() == 0 && map >> inside >> outside && inside == 0 && outside == 0;
}

// ---- Wait statuses -------------------------------------------------------------

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "stopped";
}

bool exited_with(int status, int expected) {
  return WIFEXITED(status) && WEXITSTATUS(status) == expected;
}

// ---- The server process --------------------------------------------------------

namespace {

// The test's own environment with the changes applied, as "NAME=value" words.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool changed = false;
    for (const auto& [name, value] : changes) changed = changed || text.starts_with(name + "=");
    if (!changed) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Room for any process id, which the child writes in after fork.
constexpr std::size_t pid_digits = 20;

// Where the value of LISTEN_PID sits in the child's environment, or nullptr.
char* listen_pid_value(std::vector<std::string>& environment) {
  for (std::string& entry : environment) {
    if (entry.starts_with("LISTEN_PID=")) return entry.data() + entry.find('=') + 1;
  }
  return nullptr;
}

// Writes the number as decimal text with its terminator; async-signal-safe.
void write_decimal(char* into, long number) {
  char reversed[pid_digits];
  std::size_t length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && length < pid_digits);
  for (std::size_t i = 0; i < length; ++i) into[i] = reversed[length - 1 - i];
  into[length] = '\0';
}

// In the child: the passed descriptors become 3, 4, ... First each moves above
// the range, so that none is overwritten before it has moved. `moved` has room for all.
bool pass_descriptors(const std::vector<int>& passed, std::vector<int>& moved) {
  constexpr int first = 3;
  const int above = first + static_cast<int>(passed.size());
  for (std::size_t i = 0; i < passed.size(); ++i) {
    moved[i] = fcntl(passed[i], F_DUPFD, above);
    if (moved[i] < 0) return false;
  }
  for (std::size_t i = 0; i < passed.size(); ++i) {
    if (dup2(moved[i], first + static_cast<int>(i)) < 0) return false;  // the copy is not close-on-exec
    close(moved[i]);
  }
  return true;
}

// Installs the filter in the child. A process with CAP_SYS_ADMIN (root, or root
// of the tests' user namespace) may do so without no_new_privs, which would stop
// an exec from granting file capabilities; anyone else needs no_new_privs first.
bool install_seccomp_filter(sock_filter* filter, std::size_t length) {
  sock_fprog program{static_cast<unsigned short>(length), filter};
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) return true;
  return errno == EACCES && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// socket(AF_INET6, ...) fails with EAFNOSUPPORT; every other call goes through.
// The filter sees the first argument's low 32 bits, which is all of a family.
bool refuse_ipv6_sockets() {
  constexpr std::size_t family_offset = offsetof(seccomp_data, args[0]) + (__BYTE_ORDER == __BIG_ENDIAN ? 4 : 0);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, family_offset),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return install_seccomp_filter(filter, std::size(filter));
}

// capset(2) fails with EPERM; every other call goes through.
bool refuse_capset() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_capset, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return install_seccomp_filter(filter, std::size(filter));
}

}  // namespace

server_process::server_process(const std::vector<std::string>& arguments)
    : server_process(launch_options{.arguments = arguments}) {}

server_process::server_process(launch_options options)
    : stdout_path_(output_.path()), stderr_path_(output_.directory() + "/stderr") {
  std::vector<std::string> words{options.binary};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv = null_terminated(words);
  if (options.passed_sockets) {
    options.environment.emplace_back("LISTEN_FDS", std::to_string(options.passed_sockets->size()));
    options.environment.emplace_back("LISTEN_PID", std::string(pid_digits, '0'));
    options.environment.emplace_back("LISTEN_FDNAMES", std::nullopt);
  }
  std::vector<std::string> environment = child_environment(options.environment);
  std::vector<char*> envp = null_terminated(environment);
  char* listen_pid = listen_pid_value(environment);
  const std::vector<int> passed = options.passed_sockets.value_or(std::vector<int>{});
  std::vector<int> moved(passed.size());

  int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (options.output_to_closed_pipe) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) == 0) {
      close(ends[0]);
      dup3(ends[1], out, O_CLOEXEC);
      dup3(ends[1], err, O_CLOEXEC);
      close(ends[1]);
    }
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec. A server must not
    // outlive a test that was killed (by CTest's time limit, say); the kernel
    // forgets this wish when the account changes or the binary gains
    // capabilities, and the destructor is then the only one to end it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The server's own choice about SIGPIPE is under test: it must not inherit ours.
    signal(SIGPIPE, SIG_DFL);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (listen_pid != nullptr) write_decimal(listen_pid, getpid());
    if (!pass_descriptors(passed, moved)) _exit(125);
    if (options.refuse_ipv6_sockets && !refuse_ipv6_sockets()) _exit(124);
    if (options.refuse_capset && !refuse_capset()) _exit(123);
    if (options.open_files) {
      // What the test process holds open must not count against the child's limit.
      const unsigned first_stray = 3 + static_cast<unsigned>(passed.size());
      const rlimit limit{options.open_files->soft, options.open_files->hard};
      if (close_range(first_stray, ~0U, CLOSE_RANGE_CLOEXEC) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(122);
    }
    if (options.run_as) {
      // Groups first: once the user is no longer root, they can no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(options.run_as->group) != 0 || setuid(options.run_as->user) != 0) {
        _exit(126);
      }
    }
    execve(options.binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(err);
}

std::optional<int> server_process::status() {
  if (!status_ && pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }
  return status_;
}

std::optional<int> server_process::wait_for_exit(std::chrono::milliseconds limit) {
  return wait_for_exit_timed(limit).status;
}

exit_outcome server_process::wait_for_exit_timed(std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::optional<int> ended = status();
  return {ended, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

void server_process::send_signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

bool server_process::wait_until_listening(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    if (client(ident_port).connected()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void server_process::stop() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (wait_for_exit(3s)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) status_ = status;
}

std::string server_process::status_field(std::string_view name) const {
  std::istringstream status(test_support::read_file("/proc/" + std::to_string(pid_) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

std::string server_process::report() {
  std::optional<int> ended = status();
  return (ended ? describe_wait_status(*ended) : std::string("still running")) + "; stderr: " + standard_error();
}

// ---- Talking to it -------------------------------------------------------------

answer ask(std::string_view request, const char* host, std::uint16_t port) {
  client asker(port, host);
  EXPECT_TRUE(asker.connected()) << "cannot connect to " << host << " port " << port;
  asker.send(request);
  answer got;
  got.reply = asker.receive_all(5000);
  got.closed_by_server = asker.closed_by_server(1000);
  return got;
}

std::string login_name() {
  const passwd* account = getpwuid(geteuid());
  return account != nullptr ? account->pw_name : "";
}

// ---- Files of the system ----------------------------------------------------------

bind_mount::bind_mount(const std::string& source, std::string target) : target_(std::move(target)) {
  if (mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) error_ = errno;
}

bind_mount::~bind_mount() {
  // Detached: a server still holding the file open must not keep it mounted.
  if (error_ == 0) umount2(target_.c_str(), MNT_DETACH);
}

std::string bind_mount::failure() const {
  return error_ == 0 ? "" : std::strerror(error_);
}

// ---- Privileges ----------------------------------------------------------------

std::string copy_able_to_bind_low_ports(const test_support::scratch_file& copy) {
  std::error_code failed;
  std::filesystem::copy_file(program, copy.path(), failed);
  if (failed) return "copying the binary: " + failed.message();
  // Reachable and runnable by any account the test runs it as.
  if (chmod(copy.directory().c_str(), 0755) != 0 || chmod(copy.path().c_str(), 0755) != 0) {
    return system_error("chmod", errno);
  }
  vfs_cap_data capabilities{};
  capabilities.magic_etc = htole32(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
  capabilities.data[0].permitted = htole32(1u << CAP_NET_BIND_SERVICE);
  if (setxattr(copy.path().c_str(), "security.capability", &capabilities, XATTR_CAPS_SZ_2, 0) != 0) {
    return system_error("setting security.capability", errno);
  }
  return "";
}

std::string root_notice(std::string_view binary) {
  return "wrenfold: running as root: without its capabilities it can still read and change root's files (such as "
         "/etc/shadow) and signal root's processes. Better: let the binary bind port 113 with: sudo setcap "
         "cap_net_bind_service=+ep " + std::string(binary) + " and run it as yourself, or use the system service: "
         "sudo systemctl enable --now wrenfold.socket\n";
}

// ---- Name lookups --------------------------------------------------------------

namespace {

// "lookup" is for c-ares: the hosts file first, then the name server.
std::string loopback_resolver_configuration(const test_support::scratch_file& file) {
  std::ofstream(file.path()) << "nameserver 127.0.0.1\nlookup file bind\n";
  return file.path();
}

}  // namespace

resolver_asking_loopback::resolver_asking_loopback()
    : mounted_(loopback_resolver_configuration(configuration_), "/etc/resolv.conf") {}

silent_name_server::silent_name_server() {
  socket_ = net::socket_handle(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket_.valid() || bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = errno;
  }
}

std::string silent_name_server::failure() const {
  return error_ == 0 ? "" : std::strerror(error_);
}

bool silent_name_server::wait_for_query(std::chrono::milliseconds limit) const {
  pollfd ready{socket_.get(), POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
  char query[512];
  return recv(socket_.get(), query, sizeof query, MSG_DONTWAIT) >= 0;
}

}  // namespace e2e
