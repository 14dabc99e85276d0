#pragma once

// libcurl's entry points, opened on the first relay request rather than linked: an idle
// application then maps neither libcurl nor the dozen libraries it pulls in (TLS, LDAP, SSH, ...).

#include <curl/curl.h>

#include <string>

namespace corvane::net {

struct Curl {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;

    // The library, opened and initialised on the first call; null when that failed, with the
    // reason in `why`. Later calls give the same answer without trying again.
    static const Curl* open(std::string* why = nullptr);
};

} // namespace corvane::net
