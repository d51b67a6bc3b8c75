#include "main.h"

#include "log.h"

int main_run(int argc, char** argv) {
    LOG_INFO("Game started!");
    return 0;
}
