#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string make_dir() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr ? tmp : "/tmp") + "/zelk_test.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) abort();
  return templ;
}

void remove_tree(const std::string& dir) {
  const std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) perror("rm");
}

// Words of an environment variable, split at blanks: a command to put in front of the
// tool (an emulator, valgrind).
std::vector<std::string> words_of(const char* name) {
  std::vector<std::string> words;
  const char* v = getenv(name);
  std::istringstream in(v != nullptr ? v : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

namespace {

// One run of the tool, started and not yet collected.
struct started_run {
  pid_t pid = -1;
  std::string dir;      // the run's own files: output, log
  std::string records;  // where the stand-in records
  bool own_records = true;
};

started_run start_tool(const std::vector<std::string>& args, const tool_options& options) {
  started_run started;
  started.dir = make_dir();
  started.own_records = options.record_dir.empty();
  started.records = started.own_records ? started.dir : options.record_dir;
  const std::string& dir = started.dir;
  std::vector<std::string> env = {"QINTU_RECORD_DIR=" + started.records,
                                  "QINTU_LOG=" + dir + "/log", "PATH=/usr/bin:/bin"};
  if (!options.watch.empty()) env.push_back("QINTU_WATCH=" + options.watch);
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<std::string> argv = words_of("ZELK_TEST_WRAPPER");
  std::string preload = std::string("LD_PRELOAD=") + QINTU_STANDIN_PATH;
  if (!options.preload.empty()) preload += ":" + options.preload;
#ifdef ZELK_TOOL_EMULATOR
  // A cross build runs the tool under the user-mode emulator; the preload is set in the
  // guest's environment, as in the emulator's own it would be loaded into the emulator.
  const bool emulated = true;
  for (const char* word : {ZELK_TOOL_EMULATOR}) argv.push_back(word);
  argv.insert(argv.end(), {"-E", preload});
  // The emulator needs its own name; the kernel turns an empty argument vector into one
  // empty word, which is what the tool then sees.
  if (options.no_argv0) argv.insert(argv.end(), {"-0", ""});
#else
  const bool emulated = false;
  env.push_back(preload);
#endif
  argv.push_back(options.program.empty() ? ZELK_TOOL_PATH : options.program);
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
  if (options.reader_gone && pipe(pipe_fds) != 0) abort();
  started.pid = fork();
  if (started.pid == 0) {
    const int out = options.reader_gone
                        ? pipe_fds[1]
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    closefrom(3);
    for (int fd : options.closed_fds) close(fd);
    // The tool starts with what a shell gives it: SIGPIPE at its default.
    signal(SIGPIPE, SIG_DFL);
    if (options.max_fds > 0) {
      const rlimit limit = {static_cast<rlim_t>(options.max_fds),
                            static_cast<rlim_t>(options.max_fds)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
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
  const std::string& dir = started.dir;
  run.out = file_content(dir + "/stdout");
  run.err = file_content(dir + "/stderr");
  run.log = file_content(dir + "/log");
  if (started.own_records) {
    run.device_writes = file_content(dir + "/device.out");
    for (int n = 1; exists(dir + "/ruleset." + std::to_string(n) + ".bin"); ++n) {
      run.rule_sets.push_back(file_content(dir + "/ruleset." + std::to_string(n) + ".bin"));
      run.requests.push_back(file_content(dir + "/request." + std::to_string(n) + ".bin"));
    }
  }
  remove_tree(dir);
  return run;
}

}  // namespace

tool_run run_tool(const std::vector<std::string>& args, const tool_options& options) {
  return finish_tool(start_tool(args, options), options.timeout_seconds);
}

std::vector<tool_run> run_tools(const std::vector<std::vector<std::string>>& arg_lists,
                                const tool_options& options) {
  std::vector<started_run> started;
  for (const auto& args : arg_lists) started.push_back(start_tool(args, options));
  std::vector<tool_run> runs;
  for (const auto& s : started) runs.push_back(finish_tool(s, options.timeout_seconds));
  return runs;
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

bool left_clean(const tool_run& run) {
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
