/*
 * Passes the command line to Helper::run and exits with its status.
 */
#include "Helper.h"

int main(int argc, char** argv) {
    return Helper::run(argc, argv);
}
