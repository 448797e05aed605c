// The lock around libsndfile's opens.
//
// libsndfile keeps the error of a failed open in one variable of the process (what
// sf_error(NULL) and sf_strerror(NULL) read), and every open, failed or not, writes it. Host
// filters open files on several threads at once (a converter runs a graph per input), so each
// open and the reading of its error are one step under this lock: WavFile takes it around
// sf_open_fd and its error, OutputFile around sf_open_virtual.
#pragma once

#include "framework/critical_section.h"

CritSection& SoundFileOpenLock() noexcept;
