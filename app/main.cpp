// The zem executable.
#include "app/startup.h"

int main(int argc, char** argv) { startup::entry(argc, argv); }
