// SPDX-License-Identifier: MIT
// The run's actions beside -f's: -r, which opens the report, and -L, which shows the record
// of the last load.
#ifndef ZELK_RUN_ACTIONS_H
#define ZELK_RUN_ACTIONS_H

#include <stddef.h>

#include "actions/file_action.h"
#include "exit_class.h"
#include "output/report.h"

// Opens the report at path in place of the one before, for the files plan reads next;
// returns ok, or the failure's class, told with a message. kept: the kept_count files the
// report must never be (null: the list could not be had). A report that names one of them
// is refused as a bad value, and the file is left as it was.
outcome open_run_report(report_file& report, const char* path, const kept_file* kept,
                        size_t kept_count, run_plan& plan);

// The rule text of the last load on standard output, its provenance on standard error.
outcome show_last_load();

#endif
