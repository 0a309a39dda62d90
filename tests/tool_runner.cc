#include "tool_runner.h"

#include <fcntl.h>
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

tool_run run_tool(const std::vector<std::string>& args, const tool_options& options) {
  const std::string dir = make_dir();
  std::vector<std::string> env = {"QINTU_RECORD_DIR=" + dir, "QINTU_LOG=" + dir + "/log",
                                  "PATH=/usr/bin:/bin"};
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
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    closefrom(3);
    execve(argv[0].c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  tool_run run;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  run.out = file_content(out_path);
  run.err = file_content(err_path);
  run.log = file_content(dir + "/log");
  for (int n = 1; exists(dir + "/ruleset." + std::to_string(n) + ".bin"); ++n) {
    run.rule_sets.push_back(file_content(dir + "/ruleset." + std::to_string(n) + ".bin"));
    run.requests.push_back(file_content(dir + "/request." + std::to_string(n) + ".bin"));
  }
  remove_tree(dir);
  return run;
}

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

std::string libc_text(const std::string& text) {
#ifdef ZELK_TOOL_OTHER_LIBC
  (void)text;
  return "[^\n]+";
#else
  return text;
#endif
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
