// SPDX-License-Identifier: MIT
// zelk_set_conf: reads a rule file, checks it against the category catalogue and loads the
// compiled rule set into the kernel engine. Options act in the order given.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "actions/file_action.h"
#include "actions/run_actions.h"
#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "engine/load_lock.h"
#include "engine/load_record.h"
#include "exit_class.h"
#include "option_scan.h"
#include "output/shown_path.h"
#include "owners.h"
#include "rulefile/number.h"
#include "tool_options.h"

#ifndef ZELK_BUILD_DATE
#define ZELK_BUILD_DATE "unknown"
#endif

namespace {

// The version is the build's (CMake's project version).
constexpr int version_major = ZELK_VERSION_MAJOR;
constexpr int version_minor = ZELK_VERSION_MINOR;
constexpr int version_patch = ZELK_VERSION_PATCH;

constexpr int usage_row_marks = 37;  // "#" marks in a row of the usage banner

// The last component of argv0, as POSIX basename gives it; argv0 may be modified. With no
// program name (an empty argument vector, which Linux passes on as one empty word) it is
// the tool's own name.
const char* program_name(char* argv0) {
  if (argv0 == nullptr || argv0[0] == '\0') return "zelk_set_conf";
  size_t len = strlen(argv0);
  while (len > 1 && argv0[len - 1] == '/') argv0[--len] = '\0';
  char* slash = strrchr(argv0, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : argv0;
}

void show_row() {
  for (int i = 0; i < usage_row_marks; ++i) printf(i == 0 ? "#" : " #");
  printf("\n");
}

// Stops the program when the copy of a -f path could not be had; kept in every build type.
void check_path_copy(const char* copy, const char* func, int line) {
  if (copy != nullptr) return;
  fprintf(stderr, "zelk_set_conf: zelk_set_conf.cpp:%d: %s: Assertion `%s' failed.\n", line, func,
          "cmd_arg->path_conf != ((void *)0)");
  abort();
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so that no file the
// tool opens later takes a standard descriptor's number and receives its messages. Returns
// -1 when one cannot be had.
int open_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != fd) {
      if (null_fd >= 0) close(null_fd);
      return -1;
    }
  }
  return 0;
}

void show_usage(char* argv0) {
  const char* name = program_name(argv0);
  printf("\n");
  show_row();
  printf("# %s is used as a middle ware for Halvex kernel engine.\t#\n", name);
  show_row();
  printf("\n");
  printf("Usage: \n\t");
  printf("%s <-h|--help>\n\n", name);
  printf("Usage: \n\t");
  printf("%s -f <ZELK Rule Filename> -u <user-max> [-D|--debug]\n\t", name);
}

void show_version(char* argv0) {
  printf("\n");
  printf("%s version: %d.%d.%d\n", program_name(argv0), version_major, version_minor,
         version_patch);
  printf("build date: %s\n", ZELK_BUILD_DATE);
  printf("\n");
}

void clear_cmd_arg() { cmd_arg = cmd_arg_t(); }

// The files a report must never be: the load lock, the load record and the rule file of
// every -f of the command line, before the -r and after it (a second reading of argv, quiet,
// as the run's own scan complains). Returns their count; null rows when the list could not
// be had.
size_t list_kept_files(heap_block<kept_file>& kept, int argc, char** argv) {
  if (kept.data == nullptr) return 0;
  size_t count = 0;
  kept.data[count++] = {kept_kind::load_lock, load_lock_path};
  kept.data[count++] = {kept_kind::load_record, load_record_path};
  option_scan scan = {};
  scan.quiet = true;
  for (int opt;
       (opt = next_option(&scan, argc, argv, tool_short_options, tool_long_options)) != -1;) {
    if (opt == 'f') kept.data[count++] = {kept_kind::rule_file, scan.value};
  }
  return count;
}

// Reads the value of -w: whole seconds, 0 to max_load_lock_wait_s. Returns whether it is one.
bool read_wait(const char* text, int* seconds) {
  const char* end = nullptr;
  return read_int(text, seconds, &end) && *end == '\0' && *seconds >= 0 &&
         *seconds <= max_load_lock_wait_s;
}

// Whether --exit-codes is given, looked for before the options are read, for a failure that
// comes before them (the catalogue's): a word before "--" that "--exit-codes" begins with,
// "--e" at least.
bool exit_codes_given(int argc, char** argv) {
  static const char name[] = "--exit-codes";
  for (int i = 1; i < argc; ++i) {
    const size_t len = strlen(argv[i]);
    if (strcmp(argv[i], "--") == 0) return false;
    if (len >= 3 && len < sizeof name && strncmp(argv[i], name, len) == 0) return true;
  }
  return false;
}

// Reads the options in order into arg's plan and acts on each at once; started: when the run
// started, for the loads' order among runs; report: the owner of the report -r opens. Returns
// the run's outcome: its files' and actions' folded by fold_outcome, up to the failure that
// ended the run.
outcome parse_cmd_arg(cmd_arg_t* arg, int argc, char** argv, run_instant started,
                      report_file& report) {
  char* const argv0 = argc > 0 ? argv[0] : nullptr;
  constexpr outcome usage = {exit_class::usage, 0};
  arg->plan = run_plan();
  arg->plan.started = started;
  arg->plan.record = load_record_path;
  run_plan& plan = arg->plan;
  outcome run;
  option_scan scan = {};
  int opt;
  // The tool's own scanner: each option is read when the one before it has been acted on,
  // and every word that is not an option comes back in order, as option 1, the same on
  // every C library and whatever the environment holds.
  while ((opt = next_option(&scan, argc, argv, tool_short_options, tool_long_options)) != -1) {
    switch (opt) {
      case 1:  // a word that is not an option: ignored
        break;
      case 'f': {
        free(arg->path_conf);
        arg->path_conf = strdup(scan.value);
        check_path_copy(arg->path_conf, __func__, __LINE__);
        const file_outcome file = load_conf(arg->path_conf, plan);
        run = fold_outcome(run, file_status(file));
        if (!run_goes_on(file, plan)) return run;
        break;
      }
      case 'r': {
        heap_block<kept_file> kept(static_cast<size_t>(argc) + 2);
        const size_t count = list_kept_files(kept, argc, argv);
        const outcome opened = open_run_report(report, scan.value, kept.data, count, plan);
        if (failed(opened)) return fold_outcome(run, opened);
        break;
      }
      case option_exit_codes:
        arg->exit_codes = true;
        break;
      case 'u': {
        int value = 0;  // no digits: 0, which is refused
        const bool is_number = read_int(scan.value, &value);
        const auto limit = static_cast<uint32_t>(value);
        if (!is_number || limit == 0 || limit > max_user_limit) {
          printf("Invalid user limit %u\n", limit);
          return fold_outcome(run, usage);
        }
        plan.user_limit = limit;
        break;
      }
      case 'w':
        if (!read_wait(scan.value, &plan.wait_s)) {
          const shown_path value(scan.value);
          printf("Invalid wait '%s': whole seconds from 0 to %d\n",
                 value.text != nullptr ? value.text : "", max_load_lock_wait_s);
          return fold_outcome(run, usage);
        }
        break;
      case 'D':
        plan.debug = true;
        break;
      case 'c':
        if (plan.mode != MODE_LINT) plan.mode = MODE_CHECK;
        break;
      case 'p':
        plan.print = true;
        break;
      case 'l':
        plan.mode = MODE_LINT;
        break;
      case 'L': {
        const outcome shown = show_last_load();
        run = fold_outcome(run, shown);
        if (failed(shown)) return run;
        break;
      }
      case 'v':
        show_version(argv0);
        return fold_outcome(run, usage);
      case 'h':
      case 'q':  // taken, and answered as -h is
      default:   // an unknown option or a missing argument
        show_usage(argv0);
        return fold_outcome(run, usage);
    }
  }
  if (argc > 1) return run;
  printf("Invalid options: \n");
  show_usage(argv0);
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken first: a run is ordered among the others by when it started.
  const run_instant started = run_instant_now();
  if (open_standard_fds() < 0) return exit_status_failed;
  // A reader that went away, or an output over the file size limit, makes writes fail instead
  // of killing the tool: the exit status still tells what happened to the rule sets, and a
  // -p text that could not be written is told.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // The read lease's break comes as SIGIO; one that comes before the lease's handler is in
  // place must not end the tool.
  signal(SIGIO, SIG_IGN);
  if (init_support_cat() < 0) {
    printf("init_support_cat failed!\n");
    return no_catalogue_status(exit_codes_given(argc, argv));
  }
  clear_cmd_arg();
  report_file report;  // the one -r opened last
  const outcome run = parse_cmd_arg(&cmd_arg, argc, argv, started, report);
  free(cmd_arg.path_conf);
  cmd_arg.path_conf = nullptr;
  return exit_status(run.cls, cmd_arg.exit_codes);
}
