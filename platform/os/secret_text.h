// A text that holds a secret (a password, a login text with one in it). Its characters live in
// one heap buffer set aside at its full size when the text is made, so that appending never
// moves them and leaves no copy behind; the buffer is wiped before it is given back (on clear,
// on assignment over it, on destruction), with stores the compiler keeps.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/os.h"

// An allocator whose buffers are wiped before they are freed.
template <class T>
struct wiping_allocator {
  using value_type = T;
  wiping_allocator() = default;
  template <class U>
  wiping_allocator(const wiping_allocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    os_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  friend bool operator==(const wiping_allocator&, const wiping_allocator&) { return true; }
};

class secret_text {
 public:
  // Characters a secret text takes without growing: a login text of 255 characters.
  static constexpr std::size_t reserved = 255;

  secret_text() { text_.reserve(reserved); }
  secret_text(const char* text) : secret_text() { append(text); }  // NOLINT: made from C texts
  secret_text(const secret_text& other) : secret_text() { append(other.data(), other.size()); }
  secret_text& operator=(const secret_text& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  secret_text& operator=(const char* text) {
    assign(text, text ? std::strlen(text) : 0);
    return *this;
  }
  secret_text& operator=(const std::string& text) {
    assign(text.data(), text.size());
    return *this;
  }
  ~secret_text() { clear(); }

  void clear() {
    os_wipe(text_.data(), text_.capacity());
    text_.clear();
  }
  void assign(const char* text, std::size_t n) {
    clear();
    append(text, n);
  }
  secret_text& append(const char* text, std::size_t n) {
    if (text && n) text_.append(text, n);
    return *this;
  }
  secret_text& append(const char* text) { return append(text, text ? std::strlen(text) : 0); }
  secret_text& append(const std::string& text) { return append(text.data(), text.size()); }
  secret_text& append(const secret_text& text) { return append(text.data(), text.size()); }
  secret_text& push_back(char c) { return append(&c, 1); }

  const char* c_str() const { return text_.c_str(); }
  const char* data() const { return text_.data(); }
  // For a caller that fills the text in place (up to size()); the buffer stays where it is.
  char* data() { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // A view of the characters, no copy of them.
  operator std::string_view() const { return {text_.data(), text_.size()}; }  // NOLINT
  // Cuts the text to n characters, wiping what is cut.
  void resize_down(std::size_t n) {
    if (n >= text_.size()) return;
    os_wipe(text_.data() + n, text_.size() - n);
    text_.resize(n);
  }
  friend bool operator==(const secret_text& a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }

 private:
  std::basic_string<char, std::char_traits<char>, wiping_allocator<char>> text_;
};

// A stack buffer that holds a secret, wiped when it goes out of scope however the scope ends.
template <std::size_t N>
struct wiped_buffer {
  char bytes[N] = {};
  ~wiped_buffer() { os_wipe(bytes, N); }
};
