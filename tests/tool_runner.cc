// SPDX-License-Identifier: MIT
#include "tool_runner.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/load_lock.h"
#include "engine/load_record.h"
#include "test_files.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string make_dir() { return make_temp_dir("zelk_test"); }

// Words of an environment variable, split at blanks: a command to put in front of the
// tool (an emulator, valgrind).
std::vector<std::string> words_of(const char* name) {
  std::vector<std::string> words;
  const char* v = getenv(name);
  std::istringstream in(v != nullptr ? v : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The kernel driver's module file, when the tests run against the driver instead of the
// stand-in (on the emulated device).
const char* driver_module() { return getenv("ZELK_TEST_DRIVER"); }
constexpr const char* driver_dir = "/sys/kernel/debug/qintu";
constexpr gid_t nobody = 65534;  // user and group of the unprivileged runs

// The stand-in's settings, carried out by the driver for one run: the fault settings as its
// module parameters, a missing device by unloading the module. Everything is put back at
// the end of the run.
struct driver_faults {
  std::vector<std::string> set;  // parameters to reset to 0
  bool unloaded = false;

  explicit driver_faults(const std::vector<std::string>& settings) {
    static const struct {
      const char* setting;
      const char* parameter;
    } parameters[] = {{"QINTU_IOCTL_ERRNO=", "ioctl_errno"},
                      {"QINTU_IOCTL_RESULT=", "ioctl_result"},
                      {"QINTU_IOCTL_DELAY_MS=", "ioctl_delay_ms"}};
    for (const std::string& s : settings) {
      // Not a stand-in setting (the tool's own), or the load lock, which on the device is
      // the tool's own file.
      // the load record likewise.
      bool done = s.rfind("QINTU_", 0) != 0 || s.rfind("QINTU_LOCK=", 0) == 0 ||
                  s.rfind("QINTU_RECORD=", 0) == 0;
      if (s == "QINTU_DEVICE=missing") {
        done = unloaded = syscall(SYS_delete_module, "qintu", O_NONBLOCK) == 0;
      }
      for (const auto& p : parameters) {
        const std::string path = std::string("/sys/module/qintu/parameters/") + p.parameter;
        if (s.rfind(p.setting, 0) == 0 && write_whole(path, s.substr(strlen(p.setting)), 0)) {
          set.push_back(path);
          done = true;
        }
      }
      if (!done) {
        fprintf(stderr, "the driver cannot carry out %s\n", s.c_str());
        abort();
      }
    }
    write_whole(std::string(driver_dir) + "/clear", "1", 0);
  }
  driver_faults(const driver_faults&) = delete;
  driver_faults& operator=(const driver_faults&) = delete;
  ~driver_faults() {
    for (const std::string& path : set) write_whole(path, "0", 0);
    if (!unloaded) return;
    const int fd = open(driver_module(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || syscall(SYS_finit_module, fd, "", 0) != 0) {
      perror(driver_module());
      abort();
    }
    close(fd);
  }
};

// Adds a run's rule set count to the file ZELK_TEST_TALLY names, for the device lab's
// summary.
void tally(size_t rule_sets) {
  const char* path = getenv("ZELK_TEST_TALLY");
  if (path == nullptr) return;
  if (FILE* f = fopen(path, "ae")) {
    fprintf(f, "%zu\n", rule_sets);
    fclose(f);
  }
}

// The tool under test: ZELK_TEST_TOOL when set (another build of it, a static one say).
const char* tool_path() {
  const char* tool = getenv("ZELK_TEST_TOOL");
  return tool != nullptr ? tool : ZELK_TOOL_PATH;
}

// The stand-in engine preloaded into the tool: ZELK_TEST_STANDIN when set (another copy of
// it), else this build's.
const char* standin_path() {
  const char* standin = getenv("ZELK_TEST_STANDIN");
  return standin != nullptr ? standin : QINTU_STANDIN_PATH;
}

// A copy of a file in dir, with mode 0755.
std::string copy_into(const std::string& dir, const std::string& path) {
  const std::string copy = dir + path.substr(path.rfind('/'));
  const std::string content = file_content(path);
  const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      fchmod(fd, 0755) != 0) {
    perror(copy.c_str());
    abort();
  }
  close(fd);
  return copy;
}

// What the unprivileged user starts: the tool and the stand-in copied into a directory of
// mode 0755, as the build directory may lie where only its owner may enter (a clone in a
// directory of mode 0700). On the device the tool is installed where every user reaches it.
struct unprivileged_files {
  std::string dir;
  std::string tool;
  std::string standin;
};

const unprivileged_files& unprivileged_copies() {
  static const unprivileged_files files = [] {
    unprivileged_files f;
    if (on_driver()) {
      f.tool = tool_path();
      return f;
    }
    f.dir = make_temp_dir("zelk_unprivileged");
    if (chmod(f.dir.c_str(), 0755) != 0) abort();
    f.tool = copy_into(f.dir, tool_path());
    f.standin = copy_into(f.dir, standin_path());
    return f;
  }();
  static const struct cleanup {
    ~cleanup() {
      if (!files.dir.empty()) remove_tree(files.dir);
    }
  } at_exit;
  return files;
}

// Whether an ELF image names a program interpreter, as a dynamically linked one does.
template <typename Ehdr, typename Phdr>
bool has_interpreter(const std::string& image) {
  if (image.size() < sizeof(Ehdr)) return false;
  Ehdr eh;
  memcpy(&eh, image.data(), sizeof eh);
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const size_t at = eh.e_phoff + static_cast<size_t>(i) * eh.e_phentsize;
    if (eh.e_phentsize < sizeof(Phdr) || at + sizeof(Phdr) > image.size()) return false;
    Phdr ph;
    memcpy(&ph, image.data() + at, sizeof ph);
    if (ph.p_type == PT_INTERP) return true;
  }
  return false;
}

}  // namespace

bool on_driver() { return driver_module() != nullptr; }

bool tool_takes_preload() {
  const std::string image = file_content(tool_path());
  if (image.size() < EI_NIDENT || memcmp(image.data(), ELFMAG, SELFMAG) != 0) return false;
  return image[EI_CLASS] == ELFCLASS32 ? has_interpreter<Elf32_Ehdr, Elf32_Phdr>(image)
                                       : has_interpreter<Elf64_Ehdr, Elf64_Phdr>(image);
}

// One run of the tool, started and not yet collected.
struct started_run {
  pid_t pid = -1;
  pid_t writer = -1;     // the process that feeds the tool's standard input, if any
  pid_t signaller = -1;  // the process that signals the tool, if any
  std::string dir;       // the run's own files: output, log
  std::string records;   // where the stand-in records
  bool own_records = true;
  std::unique_ptr<driver_faults> faults;    // on the driver: its settings for this run
  std::array<int, 2> full_pipe = {-1, -1};  // the full pipe the tool writes to, closed at the end
  int timeout_seconds = 0;
};

namespace {

started_run start_tool(const std::vector<std::string>& args, const tool_options& options) {
  started_run started;
  started.dir = make_dir();
  started.own_records = options.record_dir.empty();
  started.records = started.own_records ? started.dir : options.record_dir;
  // The stand-in, run by the unprivileged user, writes its log and records there.
  if (options.unprivileged && started.own_records && geteuid() == 0 &&
      chown(started.dir.c_str(), nobody, nobody) != 0)
    abort();
  const std::string& dir = started.dir;
  const bool driver = on_driver();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  std::vector<std::string> argv = words_of("ZELK_TEST_WRAPPER");
  std::string preload = options.preload;
  if (!driver) {
    env.insert(env.end(), {"QINTU_RECORD_DIR=" + started.records, "QINTU_LOG=" + dir + "/log"});
    if (!options.watch.empty()) env.push_back("QINTU_WATCH=" + options.watch);
    // Each run its own load lock and load record, unless the test shares them between runs.
    bool own_lock = true;
    bool own_record = true;
    for (const std::string& e : options.env) {
      own_lock = own_lock && e.rfind("QINTU_LOCK=", 0) != 0;
      own_record = own_record && e.rfind("QINTU_RECORD=", 0) != 0;
    }
    if (own_lock) env.push_back("QINTU_LOCK=" + dir + "/lock");
    if (own_record) env.push_back("QINTU_RECORD=" + dir + "/loaded");
    env.insert(env.end(), options.env.begin(), options.env.end());
    const std::string standin =
        options.unprivileged ? unprivileged_copies().standin : standin_path();
    if (!options.no_standin) preload = standin + (preload.empty() ? "" : ":" + preload);
  } else {
    for (const std::string& e : options.env) {
      if (e.rfind("QINTU_", 0) != 0) env.push_back(e);
    }
  }
  if (!preload.empty()) preload = "LD_PRELOAD=" + preload;
#ifdef ZELK_TOOL_EMULATOR
  // A cross build runs the tool under the user-mode emulator; the preload is set in the
  // guest's environment, as in the emulator's own it would be loaded into the emulator.
  // On the device itself the tool runs as it is.
  const bool emulated = !driver;
  if (emulated) {
    for (const char* word : {ZELK_TOOL_EMULATOR}) argv.push_back(word);
    argv.insert(argv.end(), {"-E", preload});
    // The emulator needs its own name; the kernel turns an empty argument vector into one
    // empty word, which is what the tool then sees.
    if (options.no_argv0) argv.insert(argv.end(), {"-0", ""});
  } else if (!preload.empty()) {
    env.push_back(preload);
  }
#else
  const bool emulated = false;
  if (!preload.empty()) env.push_back(preload);
#endif
  argv.push_back(!options.program.empty() ? options.program
                 : options.unprivileged       ? unprivileged_copies().tool
                                              : tool_path());
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<char*> cargv;
  if (!options.no_argv0 || emulated) {
    for (auto& a : argv) cargv.push_back(a.data());
  }
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const std::string out_path = dir + "/stdout";
  const std::string err_path = dir + "/stderr";
  int pipe_fds[2] = {-1, -1};
  if ((options.reader_gone || options.full_pipe) && pipe(pipe_fds) != 0) abort();
  if (options.full_pipe) {  // filled before the tool starts, and never read
    fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (write(pipe_fds[1], block, sizeof block) > 0) {
    }
    while (write(pipe_fds[1], block, 1) > 0) {
    }
  }
  int input_fds[2] = {-1, -1};
  if (options.piped_input && pipe(input_fds) != 0) abort();
  if (options.input_nonblocking) fcntl(input_fds[0], F_SETFL, O_NONBLOCK);
  // Set for the run and put back once its records are read.
  if (driver) started.faults = std::make_unique<driver_faults>(options.env);
  started.pid = fork();
  if (started.pid == 0) {
    const int out = options.reader_gone || options.full_pipe ? pipe_fds[1]
                    : !options.out_file.empty()
                        ? open(options.out_file.c_str(), O_WRONLY)
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = options.piped_input ? input_fds[0] : open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
      _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    closefrom(3);
    for (int fd : options.closed_fds) close(fd);
    // The tool starts with what a shell gives it: SIGPIPE at its default.
    signal(SIGPIPE, SIG_DFL);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : options.blocked_signals) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (options.max_fds > 0) {
      const rlimit limit = {static_cast<rlim_t>(options.max_fds),
                            static_cast<rlim_t>(options.max_fds)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (options.max_file_bytes > 0) {
      const rlimit limit = {static_cast<rlim_t>(options.max_file_bytes),
                            static_cast<rlim_t>(options.max_file_bytes)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.stack_kib > 0) {
      const rlimit limit = {static_cast<rlim_t>(options.stack_kib) * 1024,
                            static_cast<rlim_t>(options.stack_kib) * 1024};
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
    }
    execve(argv[0].c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  if (options.reader_gone) {
    close(pipe_fds[0]);  // the reader goes before the tool writes
    close(pipe_fds[1]);
  }
  if (options.full_pipe) started.full_pipe = {pipe_fds[0], pipe_fds[1]};
  if (options.piped_input) {
    // A process of its own writes the input, so that a tool that stops reading early
    // blocks nothing: the writer then ends on SIGPIPE.
    started.writer = fork();
    if (started.writer == 0) {
      close(input_fds[0]);
      signal(SIGPIPE, SIG_DFL);
      const std::string& text = options.input;
      const size_t half = options.input_pause_ms > 0 ? text.size() / 2 : text.size();
      for (size_t done = 0; done < text.size();) {
        if (done == half) usleep(static_cast<useconds_t>(options.input_pause_ms) * 1000);
        const size_t end = done < half ? half : text.size();
        const ssize_t n = write(input_fds[1], text.data() + done, end - done);
        if (n <= 0) _exit(1);
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(input_fds[0]);
    close(input_fds[1]);
  }
  if (!options.signal_at_ms.empty()) {
    // A process of its own signals the tool, as another program on the device would.
    started.signaller = fork();
    if (started.signaller == 0) {
      int slept_ms = 0;
      for (int at_ms : options.signal_at_ms) {
        if (at_ms > slept_ms) usleep(static_cast<useconds_t>(at_ms - slept_ms) * 1000);
        slept_ms = at_ms;
        kill(started.pid, options.signal);
      }
      _exit(0);
    }
  }
  return started;
}

// Waits for the run, killing it after timeout_seconds when that is set.
int wait_status(pid_t pid, int timeout_seconds) {
  int wstatus = 0;
  for (int waited_ms = 0;; waited_ms += 10) {
    const pid_t r = waitpid(pid, &wstatus, timeout_seconds > 0 ? WNOHANG : 0);
    if (r == pid) break;
    if (r < 0) return -1;
    if (waited_ms >= timeout_seconds * 1000) {
      kill(pid, SIGKILL);
      if (waitpid(pid, &wstatus, 0) != pid) return -1;
      break;
    }
    usleep(10000);
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

tool_run finish_tool(const started_run& started, int timeout_seconds) {
  tool_run run;
  if (started.pid > 0) run.status = wait_status(started.pid, timeout_seconds);
  if (started.writer > 0) waitpid(started.writer, nullptr, 0);
  if (started.signaller > 0) waitpid(started.signaller, nullptr, 0);
  for (int fd : started.full_pipe) {
    if (fd >= 0) close(fd);
  }
  const std::string& dir = started.dir;
  run.out = file_content(dir + "/stdout");
  run.err = file_content(dir + "/stderr");
  // The driver keeps one set of records, read before its settings are put back.
  const bool own_records = started.faults != nullptr || started.own_records;
  const std::string records = started.faults != nullptr ? driver_dir : dir;
  run.log = file_content(records + "/log");
  if (own_records) {
    run.device_writes = file_content(records + "/device.out");
    for (int n = 1; exists(records + "/ruleset." + std::to_string(n) + ".bin"); ++n) {
      run.rule_sets.push_back(file_content(records + "/ruleset." + std::to_string(n) + ".bin"));
      run.requests.push_back(file_content(records + "/request." + std::to_string(n) + ".bin"));
    }
  }
  if (started.faults != nullptr) tally(run.rule_sets.size());
  remove_tree(dir);
  return run;
}

}  // namespace

std::string tool_argv0() { return tool_path(); }

tool_run run_tool(const std::vector<std::string>& args, const tool_options& options) {
  return finish_tool(start_tool(args, options), options.timeout_seconds);
}

tool_started start_tool_run(const std::vector<std::string>& args, const tool_options& options) {
  auto started = std::make_shared<started_run>(start_tool(args, options));
  started->timeout_seconds = options.timeout_seconds;
  return tool_started{started};
}

tool_run wait_tool_run(const tool_started& started) {
  return finish_tool(*started.run, started.run->timeout_seconds);
}

std::vector<std::string> recorded_rule_sets(const std::string& dir) {
  const std::string from = on_driver() ? std::string(driver_dir) : dir;
  std::vector<std::string> sets;
  for (int n = 1; exists(from + "/ruleset." + std::to_string(n) + ".bin"); ++n)
    sets.push_back(file_content(from + "/ruleset." + std::to_string(n) + ".bin"));
  return sets;
}

std::string fixture_dir() {
  static const std::string dir = make_dir();
  static const struct cleanup {
    ~cleanup() { remove_tree(dir); }
  } at_exit;
  static int count = 0;
  const std::string path = dir + "/d" + std::to_string(++count);
  mkdir(path.c_str(), 0755);
  return path;
}

std::string shared_lock() { return on_driver() ? load_lock_path : fixture_dir() + "/lock"; }

tool_options shared_lock_run(const std::string& lock, const std::string& record_dir) {
  tool_options options;
  options.record_dir = record_dir;
  options.env = {"QINTU_LOCK=" + lock};
  options.timeout_seconds = 120;
  return options;
}

std::string shared_record() {
  static unsigned n = 0;
  return on_driver() ? load_record_path : fixture_dir() + "/loaded." + std::to_string(++n);
}

void reload_engine(const std::string& record_dir) {
  if (!on_driver()) {
    // The stand-in's device is the file that stands for it: a new file is a new node.
    const std::string node = record_dir + "/device.out";
    if (unlink(node.c_str()) != 0) abort();
    const int fd = open(node.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    close(fd);
    return;
  }
  const int fd = open(driver_module(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || syscall(SYS_delete_module, "qintu", O_NONBLOCK) != 0 ||
      syscall(SYS_finit_module, fd, "", 0) != 0) {
    perror(driver_module());
    abort();
  }
  close(fd);
}

bool wait_for_log(const tool_started& started, const std::string& text, int timeout_ms) {
  if (on_driver()) return false;
  const started_run& run = *started.run;
  for (int waited_ms = 0; waited_ms < timeout_ms; waited_ms += 5) {
    if (file_content(run.dir + "/log").find(text) != std::string::npos) return true;
    siginfo_t ended = {};
    if (waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
      return false;
    usleep(5000);
  }
  return false;
}

overlapping_runs run_overlapping(const std::vector<std::string>& first_args,
                                 const std::vector<std::string>& second_args,
                                 const std::function<void()>& between, int delay_ms) {
  overlapping_runs result;
  const std::string records = make_dir();
  const tool_options options = shared_lock_run(shared_lock(), records);
  tool_options held = options;
  held.env.push_back("QINTU_IOCTL_DELAY_MS=" + std::to_string(delay_ms));
  const started_run first = start_tool(first_args, held);
  // The first run is in the engine's ioctl once the engine says it holds it there.
  const std::string log = (on_driver() ? std::string(driver_dir) : first.dir) + "/log";
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 5) {
    if (file_content(log).find("ioctl delayed") != std::string::npos) {
      result.first_held = true;
      break;
    }
    siginfo_t ended = {};
    if (waitid(P_PID, static_cast<id_t>(first.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
      break;
    usleep(5000);
  }
  between();
  const started_run second = start_tool(second_args, options);
  result.second = finish_tool(second, options.timeout_seconds);
  result.first = finish_tool(first, options.timeout_seconds);
  result.recorded = recorded_rule_sets(records);
  remove_tree(records);
  return result;
}

std::vector<tool_run> run_tools(const std::vector<std::vector<std::string>>& arg_lists,
                                const tool_options& options) {
  std::vector<started_run> started;
  // The driver's records cannot be told apart between runs at the same time: there, the
  // runs go one after another.
  if (on_driver()) {
    std::vector<tool_run> runs;
    for (const auto& args : arg_lists) runs.push_back(run_tool(args, options));
    return runs;
  }
  for (const auto& args : arg_lists) started.push_back(start_tool(args, options));
  std::vector<tool_run> runs;
  for (const auto& s : started) runs.push_back(finish_tool(s, options.timeout_seconds));
  return runs;
}

std::string unprivileged_unavailable() {
  static const std::string reason = [] {
    // PrivateDir.UnprivilegedRuns (tests/CMakeLists.txt) tells this skip from the others by
    // its reason.
    if (geteuid() != 0) return std::string("needs root, to run the tool as another user");
    tool_options options;
    options.unprivileged = true;
    const tool_run run = run_tool({"-v"}, options);
    if (run.status == 254 && run.out.find("version: ") != std::string::npos) return std::string();
    return "user 65534 cannot run the tool (status " + std::to_string(run.status) + "): " +
           run.out + run.err;
  }();
  return reason;
}

bool tool_emulated() {
#ifdef ZELK_TOOL_EMULATOR
  return !on_driver();
#else
  return false;
#endif
}

bool tool_wrapped() { return !words_of("ZELK_TEST_WRAPPER").empty(); }

std::string fixture(const std::string& content) {
  static const std::string dir = make_dir();
  static const struct cleanup {
    ~cleanup() { remove_tree(dir); }
  } at_exit;
  static int count = 0;
  const std::string path = dir + "/rule" + std::to_string(++count) + ".conf";
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// How often text occurs in s.
unsigned occurrences(const std::string& s, const std::string& text) {
  unsigned n = 0;
  for (auto at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

bool left_clean(const tool_run& run) {
  if (on_driver()) {
    // The driver sees the device's opens and closes, not the program's other descriptors
    // or mappings: every open of the device closed by the program itself, not by its exit.
    return occurrences(run.log, "open /dev/qintu ") == occurrences(run.log, "close /dev/qintu\n") &&
           occurrences(run.log, "close /dev/qintu at exit") == 0;
  }
  const auto at = run.log.rfind("exit ");
  if (at == std::string::npos) return false;
  const std::string report = run.log.substr(at);
  return report.find("device_open=0 extra_fds=0 watched_open=0 watched_mapped=0") !=
             std::string::npos &&
         [&] {
           // every open of the device was closed again
           unsigned opens = 0;
           unsigned closes = 0;
           return sscanf(report.c_str(), "exit opens=%u closes=%u", &opens, &closes) == 2 &&
                  opens == closes;
         }();
}

std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool tool_has_other_libc() {
#ifdef ZELK_TOOL_OTHER_LIBC
  return true;
#else
  return getenv("ZELK_TEST_OTHER_LIBC") != nullptr;
#endif
}

std::string libc_text(const std::string& text) { return tool_has_other_libc() ? "[^\n]+" : text; }

bool fixtures_leased() {
  static const bool leased =
      run_tool({"-D", "-c", "-f", fixture("\n")}).out.find("under a read lease") !=
      std::string::npos;
  return leased;
}

std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02X ", c);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

lock_holder::lock_holder(const std::string& path, int op) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, op) != 0) _exit(1);
    if (write(ready[1], "1", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) != 1) release();
  close(ready[0]);
}

void lock_holder::release() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}
