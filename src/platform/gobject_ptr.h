#pragma once

#include <glib-object.h>

#include <utility>

namespace kalvento::platform {

// Owns one reference to a GObject. The two ways in are explicit: adopt() takes
// over a reference the caller already owns (sinking a floating one), retain()
// adds a reference of its own.
template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) {}
    ~GObjectPtr() { reset(); }

    static GObjectPtr adopt(T* object) {
        GObjectPtr result;
        if (object != nullptr) {
            if (g_object_is_floating(object)) {
                g_object_ref_sink(object);
            }
            result.object_ = object;
        }
        return result;
    }
    static GObjectPtr retain(T* object) {
        GObjectPtr result;
        if (object != nullptr) {
            result.object_ = static_cast<T*>(g_object_ref(object));
        }
        return result;
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_ != nullptr) {
            g_object_ref(object_);
        }
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    void reset() {
        if (T* object = std::exchange(object_, nullptr)) {
            g_object_unref(object);
        }
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// Owns a plain GLib allocation (g_free) or any C handle with a free function.
template <typename T, void (*Free)(T*)>
class CHandle {
  public:
    CHandle() = default;
    explicit CHandle(T* handle) : handle_(handle) {}
    ~CHandle() { reset(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    CHandle(CHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    CHandle& operator=(CHandle&& other) noexcept {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    void reset(T* handle = nullptr) {
        if (T* old = std::exchange(handle_, handle)) {
            Free(old);
        }
    }
    T* get() const { return handle_; }
    T** out() {
        reset();
        return &handle_;
    }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    T* handle_ = nullptr;
};

inline void freeGChars(gchar* text) {
    g_free(text);
}
inline void freeGError(GError* error) {
    g_error_free(error);
}
inline void freeGBytes(GBytes* bytes) {
    g_bytes_unref(bytes);
}
inline void freeGKeyFile(GKeyFile* file) {
    g_key_file_unref(file);
}
using GCharsPtr = CHandle<gchar, freeGChars>;
using GErrorPtr = CHandle<GError, freeGError>;
using GBytesPtr = CHandle<GBytes, freeGBytes>;
using GKeyFilePtr = CHandle<GKeyFile, freeGKeyFile>;

// One signal connection, disconnected when this object goes (or earlier, by
// reset()), so a C++ object may pass itself as user data safely.
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                     GConnectFlags flags = GConnectFlags(0))
        : instance_(instance),
          id_(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    ~SignalConnection() { reset(); }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        reset();
        if (other.instance_ != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
            instance_ = std::exchange(other.instance_, nullptr);
            id_ = std::exchange(other.id_, 0);
            g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
        }
        return *this;
    }
    void reset() {
        if (instance_ != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
            if (id_ != 0) {
                g_signal_handler_disconnect(instance_, id_);
            }
        }
        instance_ = nullptr;
        id_ = 0;
    }

  private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

}  // namespace kalvento::platform
