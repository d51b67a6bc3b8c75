#pragma once
// Program entry, main loop and frame (filled in by the spine work).

int main_run(int argc, char** argv);
