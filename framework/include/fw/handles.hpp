// Owning handles for what the C libraries hand out: file descriptors, folder
// listings, GLib's objects, values, errors, memory, sources and lists, and
// the few types of WebKit, libsecret and libcurl that are released by hand;
// and C++ values lent to C callbacks. Every release of such a thing happens
// here. Header only, so that libraries without the rest of the framework can
// use it too.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glib-object.h>

// The release functions of the libraries that this header does not include,
// declared as their own headers declare them: a file that uses one of their
// handles includes and links the library anyway, and no other file needs its
// headers or its link for this one.
extern "C" {
typedef struct _WebKitUserScript WebKitUserScript;
void webkit_user_script_unref(WebKitUserScript* script);
typedef struct _SecretValue SecretValue;
void secret_value_unref(gpointer value);
struct curl_slist;
void curl_slist_free_all(struct curl_slist* list);
typedef void CURL;
void curl_easy_cleanup(CURL* handle);
}

namespace fw {

// A file descriptor, closed when the handle goes; -1 holds none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A deleter that calls `Release`, for the handles below.
template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* p) const { Release(p); }
};

// An open folder listing, closed when the handle goes.
using DirPtr = std::unique_ptr<DIR, ReleaseWith<closedir>>;

// ---- GLib -------------------------------------------------------------------

// A GObject reference (adopts one reference).
template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<g_object_unref>>;
// A new reference to an object that the caller only borrows.
template <class T>
GObjectPtr<T> retain(T* object) { return GObjectPtr<T>(static_cast<T*>(g_object_ref(object))); }

using GErrorPtr = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
// Memory from g_malloc and friends; GFreePtr<> holds a C string.
template <class T = char>
using GFreePtr = std::unique_ptr<T, ReleaseWith<g_free>>;
// A NULL-terminated string vector.
using GStrvPtr = std::unique_ptr<gchar*, ReleaseWith<g_strfreev>>;
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, ReleaseWith<g_hash_table_unref>>;
using GSourcePtr = std::unique_ptr<GSource, ReleaseWith<g_source_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, ReleaseWith<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, ReleaseWith<g_main_loop_unref>>;
using GVariantIterPtr = std::unique_ptr<GVariantIter, ReleaseWith<g_variant_iter_free>>;

// A list that holds a reference to each of its objects.
struct GObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;
// A singly linked list of addresses.
struct GUriListFree {
    void operator()(GSList* list) const { g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(g_uri_unref)); }
};
using GUriListPtr = std::unique_ptr<GSList, GUriListFree>;

// A GVariant reference. How it is made says what the caller holds, which
// GLib's signatures do not tell apart:
// - sink() a value that nobody owns yet: a new one from g_variant_new_* or a
//   builder, whose reference is floating (a value borrowed from its owner
//   comes out right too: it gains a reference of its own);
// - adopt() a full reference that the caller hands over: the result of
//   g_variant_get_child_value, g_variant_get_variant and the like.
class GVariantPtr {
public:
    GVariantPtr() = default;
    static GVariantPtr sink(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }
    static GVariantPtr adopt(GVariant* value) { return GVariantPtr(value ? g_variant_take_ref(value) : nullptr); }

    GVariant* get() const { return value_.get(); }
    explicit operator bool() const { return bool(value_); }

private:
    explicit GVariantPtr(GVariant* value) : value_(value) {}
    std::unique_ptr<GVariant, ReleaseWith<g_variant_unref>> value_;
};

// A weak reference to a GObject: get() answers a full reference while the
// object lives, null after.
template <class T>
class WeakRef {
public:
    explicit WeakRef(T* object) { g_weak_ref_init(&ref_, object); }
    ~WeakRef() { g_weak_ref_clear(&ref_); }
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    GObjectPtr<T> get() { return GObjectPtr<T>(static_cast<T*>(g_weak_ref_get(&ref_))); }

private:
    GWeakRef ref_;
};

// A GBytes that takes over a std::string or byte vector and views it in
// place; the container goes with the last reference.
template <class Container>
    requires(!std::is_lvalue_reference_v<Container>)
GBytesPtr bytes_from(Container&& container) {
    auto* owned = new Container(std::move(container));
    return GBytesPtr(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<Container*>(p); }, owned));
}

// ---- C++ values lent to C callbacks -----------------------------------------

// box<T>() makes a T on the heap as a callback's user data; the callback
// reads it with unbox<T>(). It is deleted by GLib through boxed_destroy<T> (a
// GDestroyNotify) or boxed_closure_destroy<T> (a GClosureNotify), or by a
// one-shot callback that takes it back with unbox_owned<T>. Each side names
// the same T.
template <class T, class... Args>
gpointer box(Args&&... args) { return new T(std::forward<Args>(args)...); }
template <class T>
T& unbox(gpointer data) { return *static_cast<T*>(data); }
template <class T>
std::unique_ptr<T> unbox_owned(gpointer data) { return std::unique_ptr<T>(static_cast<T*>(data)); }
template <class T>
void boxed_destroy(gpointer data) { delete static_cast<T*>(data); }
template <class T>
void boxed_closure_destroy(gpointer data, GClosure*) { delete static_cast<T*>(data); }

// ---- WebKit, libsecret, libcurl -----------------------------------------------

using WebKitUserScriptPtr = std::unique_ptr<WebKitUserScript, ReleaseWith<webkit_user_script_unref>>;
using SecretValuePtr = std::unique_ptr<SecretValue, ReleaseWith<secret_value_unref>>;
using CurlSlistPtr = std::unique_ptr<curl_slist, ReleaseWith<curl_slist_free_all>>;
using CurlPtr = std::unique_ptr<CURL, ReleaseWith<curl_easy_cleanup>>;

}  // namespace fw
