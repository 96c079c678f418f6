// The process's option list and its iterator.
#include "lib/options.h"

#include <vector>

namespace {

// The process's option words and where the iterator and the search stand in them.
struct option_list {
  int word_count = 0;
  char** word_list = nullptr;
  int iterator_position = 0;
  int search_position = 0;
  // The word of the last option handed out, and whether its value was the next word.
  int last_option_index = -1;
  bool last_option_used_next = false;
  // The word list of a split option text: pointers into that text, ending with a null entry.
  std::vector<char*> split_words;
};
option_list g_args;

bool is_option_word(const char* word) {
  // A lone "-" names no letter; it is passed over like any other word that is not an option, so that
  // it cannot end a pass of the iterator in the middle of the list.
  return word != nullptr && word[0] == '-' && word[1] != '\0';
}

// A next word serves as a value unless it is another option: '-' followed by a digit is a negative
// number, not an option.
bool can_be_value(const char* word) {
  return word != nullptr && (word[0] != '-' || (word[1] >= '0' && word[1] <= '9'));
}

const char* skip_blanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

// The value of the option word at index: the rest of the word after its letter, else the next word
// when that can be a value (then *used_next is set), else null.
const char* option_value(int index, bool* used_next) {
  const option_list& a = g_args;
  *used_next = false;
  const char* word = a.word_list[index];
  if (word[2] != '\0') return skip_blanks(word + 2);
  if (index + 1 < a.word_count && can_be_value(a.word_list[index + 1])) {
    *used_next = true;
    return skip_blanks(a.word_list[index + 1]);
  }
  return nullptr;
}

}  // namespace

void args_set(int count, char** words) {
  option_list& a = g_args;
  a.word_count = words != nullptr && count > 0 ? count : 0;
  a.word_list = words;
  a.iterator_position = 0;
  a.search_position = 0;
  a.last_option_index = -1;
}

void args_split(char* text) {
  option_list& a = g_args;
  a.split_words.clear();
  char* start = text;
  if (start != nullptr) {
    while (*start == ' ') ++start;
  }
  if (start == nullptr || *start == '\0') {
    a.split_words.push_back(nullptr);
    args_set(0, a.split_words.data());
    return;
  }
  // A text that does not begin with an option keeps what comes before its first '-' as a word of
  // its own, so that every option of the text stays in the list.
  std::vector<char*> starts;
  starts.push_back(start);
  bool in_quotes = false;
  for (char* p = start; *p != '\0'; ++p) {
    if (*p == '"') {
      in_quotes = !in_quotes;
    } else if (*p == '-' && !in_quotes && p != start) {
      p[-1] = '\0';
      starts.push_back(p);
    }
  }
  a.split_words = std::move(starts);
  a.split_words.push_back(nullptr);
  args_set(static_cast<int>(a.split_words.size()) - 1, a.split_words.data());
}

char args_next_option(const char** value) {
  option_list& a = g_args;
  *value = nullptr;
  char letter = 0;
  while (a.iterator_position < a.word_count) {
    if (!is_option_word(a.word_list[a.iterator_position])) {
      ++a.iterator_position;
      continue;
    }
    letter = a.word_list[a.iterator_position][1];
    bool used_next = false;
    *value = option_value(a.iterator_position, &used_next);
    a.last_option_index = a.iterator_position;
    a.last_option_used_next = used_next;
    if (used_next) ++a.iterator_position;
    break;
  }
  if (a.word_count != 0) {
    if (a.iterator_position < a.word_count) {
      ++a.iterator_position;
    } else {
      a.iterator_position = 0;
    }
  }
  if (letter == 0) a.last_option_index = -1;
  return letter;
}

std::string args_number_taken_as(const char* value, long long taken) {
  std::string written = value != nullptr ? value : "";
  while (!written.empty() && written.back() == ' ') written.pop_back();
  size_t digits = written.find_first_not_of("+-") == 1 ? 1 : 0;
  bool whole = digits < written.size() && written.find_first_not_of("0123456789", digits) == std::string::npos;
  if (whole && written.size() - digits <= 18 && std::stoll(written) == taken) return {};
  return std::to_string(taken);
}

std::string args_last_option_text() {
  const option_list& a = g_args;
  if (a.last_option_index < 0 || a.last_option_index >= a.word_count) return {};
  std::string text = a.word_list[a.last_option_index];
  if (a.last_option_used_next) text += std::string(" ") + a.word_list[a.last_option_index + 1];
  return text;
}

std::vector<std::string> args_stray_words(int first) {
  const option_list& a = g_args;
  std::vector<std::string> stray;
  for (int i = first < 0 ? 0 : first; i < a.word_count; ++i) {
    if (!is_option_word(a.word_list[i])) {
      stray.emplace_back(a.word_list[i]);
      continue;
    }
    bool used_next = false;
    option_value(i, &used_next);
    if (used_next) ++i;
  }
  return stray;
}

const char* args_find_option(char letter) {
  option_list& a = g_args;
  for (a.search_position = 0; a.search_position < a.word_count; ++a.search_position) {
    const char* word = a.word_list[a.search_position];
    if (is_option_word(word) && word[1] == letter) {
      bool used_next = false;
      const char* value = option_value(a.search_position, &used_next);
      return value != nullptr ? value : "";
    }
  }
  return nullptr;
}
