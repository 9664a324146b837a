// Small helpers shared by the Java bridge: reporting a failed JNI call and owning local
// references and string characters for the span of one conversion.
#pragma once

#include <jni.h>
#include <rkoss/log.h>
#include <rkoss/text.h>

namespace rkoss {

// Logs a JNI call that failed: 11408 when it left a Java exception pending (which stays
// pending for the Java caller), 11406 when it only returned nothing. Returns 1.
inline int jni_call_failed(JNIEnv* env, rk_log* log, rk_text caller, const char* function,
                           rk_text name) {
    const int code = env->ExceptionCheck() ? RK_MSG_JNI_EXCEPTION : RK_MSG_JNI_NULL_RESULT;
    rk_log_fmtf(log, code, caller, function, name);
    return 1;
}

// A local reference released when the holder goes; a long log or list would otherwise fill
// the virtual machine's table of local references.
template <typename T>
class local_ref {
  public:
    local_ref(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
    local_ref(const local_ref&) = delete;
    local_ref& operator=(const local_ref&) = delete;
    ~local_ref() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    // Hands the reference to the caller, who then owns it.
    T release() noexcept {
        T ref = ref_;
        ref_ = nullptr;
        return ref;
    }

  private:
    JNIEnv* env_;
    T ref_;
};

// The modified UTF-8 characters of a Java string, released when the holder goes.
class utf_chars {
  public:
    utf_chars(JNIEnv* env, jstring string) noexcept
        : env_(env),
          string_(string),
          chars_(string ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
    utf_chars(const utf_chars&) = delete;
    utf_chars& operator=(const utf_chars&) = delete;
    ~utf_chars() {
        if (chars_) env_->ReleaseStringUTFChars(string_, chars_);
    }
    const char* get() const noexcept { return chars_; }

  private:
    JNIEnv* env_;
    jstring string_;
    const char* chars_;
};

}  // namespace rkoss
