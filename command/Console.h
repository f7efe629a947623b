// Console lines: every line a command prints goes through WriteLine, which
// tests the output's status after each line.
#pragma once

#include <string>

// Writes Text and CR LF to standard output, now, after erasing a progress
// line that is shown. Raises Exception when the output status shows a failed
// write (now or earlier in the run); EInterrupted when an interrupt has been
// requested (it ends a write that was blocked, and no later write waits).
void WriteLine(const std::string& Text);

// From now on every line goes to standard error (standard output carries
// data), and a failure of it is told as one of standard error.
void LinesToStandardError();

// "Cannot write to standard output: <the OS error on one line>" (standard
// error, after LinesToStandardError), from the last error that a failed
// console write left: one line, for standard error's notices, which may go
// on after it ("; the archive is finished").
std::string ConsoleFailureText();

// Reports, once, on standard error, that the console was cut after the work
// was done: "<Name>: <Cause>; <Finished>" (Finished names the result; empty:
// nothing more). Later console failures are taken as reported with it.
void ReportConsoleCut(const std::string& Name, const std::string& Cause,
                      const std::string& Finished);

// Whether ReportConsoleCut has reported.
bool ConsoleCutReported();
