#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    return korvel::cli::RunCommandLine(argc, argv);
}
