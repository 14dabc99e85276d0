/* Stands in for libcurl under its own name, without any of its entry points. */
int corvane_not_curl = 0;
