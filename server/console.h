#pragma once
// The operator's console on standard input, one command a line.

void console_init(void);
// Reads what standard input has and runs what is due; returns false after "quit".
bool console_poll(void);
void console_command(const char* line);
