// The process's option list and its iterator.
#include "lib/options.h"

#include <vector>

namespace {

int word_count = 0;
char** word_list = nullptr;
int iterator_position = 0;
int search_position = 0;
// The word of the last option handed out, and whether its value was the next word.
int last_option_index = -1;
bool last_option_used_next = false;

// The word list of a split option text: pointers into that text, ending with a null entry.
std::vector<char*> split_words;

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
  *used_next = false;
  const char* word = word_list[index];
  if (word[2] != '\0') return skip_blanks(word + 2);
  if (index + 1 < word_count && can_be_value(word_list[index + 1])) {
    *used_next = true;
    return skip_blanks(word_list[index + 1]);
  }
  return nullptr;
}

}  // namespace

void args_set(int count, char** words) {
  word_count = words != nullptr && count > 0 ? count : 0;
  word_list = words;
  iterator_position = 0;
  search_position = 0;
  last_option_index = -1;
}

void args_split(char* text) {
  split_words.clear();
  char* start = text;
  if (start != nullptr) {
    while (*start == ' ') ++start;
  }
  if (start == nullptr || *start == '\0') {
    split_words.push_back(nullptr);
    args_set(0, split_words.data());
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
  split_words = std::move(starts);
  split_words.push_back(nullptr);
  args_set(static_cast<int>(split_words.size()) - 1, split_words.data());
}

char args_next_option(const char** value) {
  *value = nullptr;
  char letter = 0;
  while (iterator_position < word_count) {
    if (!is_option_word(word_list[iterator_position])) {
      ++iterator_position;
      continue;
    }
    letter = word_list[iterator_position][1];
    bool used_next = false;
    *value = option_value(iterator_position, &used_next);
    last_option_index = iterator_position;
    last_option_used_next = used_next;
    if (used_next) ++iterator_position;
    break;
  }
  if (word_count != 0) {
    if (iterator_position < word_count) {
      ++iterator_position;
    } else {
      iterator_position = 0;
    }
  }
  if (letter == 0) last_option_index = -1;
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
  if (last_option_index < 0 || last_option_index >= word_count) return {};
  std::string text = word_list[last_option_index];
  if (last_option_used_next) text += std::string(" ") + word_list[last_option_index + 1];
  return text;
}

std::vector<std::string> args_stray_words(int first) {
  std::vector<std::string> stray;
  for (int i = first < 0 ? 0 : first; i < word_count; ++i) {
    if (!is_option_word(word_list[i])) {
      stray.emplace_back(word_list[i]);
      continue;
    }
    bool used_next = false;
    option_value(i, &used_next);
    if (used_next) ++i;
  }
  return stray;
}

const char* args_find_option(char letter) {
  for (search_position = 0; search_position < word_count; ++search_position) {
    const char* word = word_list[search_position];
    if (is_option_word(word) && word[1] == letter) {
      bool used_next = false;
      const char* value = option_value(search_position, &used_next);
      return value != nullptr ? value : "";
    }
  }
  return nullptr;
}
