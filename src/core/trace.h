#pragma once

// The debug trace. The services write short diagnostic texts to it; by
// default they are discarded. Setting NETD_TRACE=1 in the environment writes
// them to standard error, for operators.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool trace_enabled();
void trace_enable(bool on);
