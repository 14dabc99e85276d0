/*
 * Loads libcurl at run time and fills a table of function pointers, through which curl is then
 * called. The work happens in the constructor of a static object inside `Curl::open`, so the first
 * call pays for it and later calls reuse the stored outcome. That outcome is either the complete
 * table or the reason for the failure, and a partly filled table is not handed out.
 */
#include "Curl.h"

#include <dlfcn.h>

#include <type_traits>

namespace corvane::net {

namespace {

// The name the dynamic linker would have looked for had we linked it.
constexpr const char* library = "libcurl.so.4";

struct Opened {
    Curl curl{};
    bool usable = false;
    std::string why;

    // An early return leaves `usable` false with `why` set, which is how `Curl::open` tells
    // failure from success.
    Opened()
    {
        void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            why = error ? error : std::string("cannot open ") + library;
            return;
        }
        // The entry's own type drives the cast, so a pointer cannot end up with another function's
        // signature. A missing symbol does not stop the lookups, but `why` keeps the first name
        // that failed.
        const auto find = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
            if (!entry && why.empty())
                why = std::string(library) + " has no " + name;
        };
        find(curl.easy_init, "curl_easy_init");
        find(curl.easy_setopt, "curl_easy_setopt");
        find(curl.easy_getinfo, "curl_easy_getinfo");
        find(curl.easy_pause, "curl_easy_pause");
        find(curl.easy_cleanup, "curl_easy_cleanup");
        find(curl.easy_strerror, "curl_easy_strerror");
        find(curl.multi_init, "curl_multi_init");
        find(curl.multi_setopt, "curl_multi_setopt");
        find(curl.multi_add_handle, "curl_multi_add_handle");
        find(curl.multi_remove_handle, "curl_multi_remove_handle");
        find(curl.multi_socket_action, "curl_multi_socket_action");
        find(curl.multi_info_read, "curl_multi_info_read");
        find(curl.multi_cleanup, "curl_multi_cleanup");
        find(curl.share_init, "curl_share_init");
        find(curl.share_setopt, "curl_share_setopt");
        find(curl.share_cleanup, "curl_share_cleanup");
        find(curl.slist_append, "curl_slist_append");
        find(curl.slist_free_all, "curl_slist_free_all");
        // Needed just once, here, so it is looked up into a local rather than the table.
        decltype(&::curl_global_init) init = nullptr;
        find(init, "curl_global_init");
        if (!why.empty())
            return;
        // Once, on the main thread, before any handle: curl's own rule for global set-up.
        if (const CURLcode code = init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            // `easy_strerror` can be called here: an empty `why` above means that every lookup
            // succeeded.
            why = std::string(library) + ": " + curl.easy_strerror(code);
            return;
        }
        usable = true;
    }
};

} // namespace

const Curl* Curl::open(std::string* why)
{
    // Kept open for the life of the process, like a linked library.
    static const Opened opened;
    if (!opened.usable && why)
        *why = opened.why;
    return opened.usable ? &opened.curl : nullptr;
}

} // namespace corvane::net
