/*
 * Reads command lines without running them, to find which program files they would start.
 * shell_command_programs passes the text through Tokenizer, which undoes quoting, drops
 * redirections and comments and marks what it can't expand, and then picks at most one program
 * from each simple command. split_command_words is the plainer splitter, with quoting but no
 * separators or expansions, and shell_script_of takes such a word list and finds the script handed
 * to a shell with -c.
 */
#include "security/startup_command.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velmor::security {
namespace {

// Words that sh(1) reads as grammar, not as a command, where a command may start.
constexpr auto kReservedWords = std::to_array<std::string_view>(
    {"!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "esac"});
// Heads whose words up to the next separator are no command ("for x in a b").
constexpr auto kCompoundHeads = std::to_array<std::string_view>({"for", "case", "select", "function"});
// Built into sh(1), dash and bash: they run inside the shell, no program file.
constexpr auto kBuiltins = std::to_array<std::string_view>(
    {":",      "[",      "[[",      "]]",     "alias",    "bg",      "break",  "builtin", "caller",   "cd",
     "compgen", "complete", "continue", "declare", "dirs",   "disown",  "echo",   "enable",  "eval",     "exit",
     "export", "false",  "fc",      "fg",     "getopts",  "hash",    "help",   "history", "jobs",     "kill",
     "let",    "local",  "logout",  "popd",   "printf",   "pushd",   "pwd",    "read",    "readonly", "return",
     "set",    "shift",  "test",    "trap",   "true",     "type",    "typeset", "ulimit", "umask",    "unalias",
     "unset",  "wait"});
// Compared with the last path component, so /usr/bin/bash and bash both match.
constexpr auto kShells = std::to_array<std::string_view>({"sh", "dash", "bash", "zsh", "ksh", "mksh", "ash"});

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_builtin(std::string_view word) { return listed(kBuiltins, word); }

// NAME=value, NAME being a shell variable name written without quotes.
bool is_assignment(std::string_view raw) {
    // An empty name, as in "=x", is no assignment, nor is one that starts with a digit, as in
    // "1A=x". Only the part before the first equals sign is checked.
    const std::size_t equals = raw.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
    const auto name_char = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; };
    return std::isdigit(static_cast<unsigned char>(raw.front())) == 0 &&
           std::all_of(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(equals), name_char);
}

// Both spellings are kept because they answer different questions: text is the word the shell
// would use, while raw shows how it was written, which decides whether it is a descriptor number
// or an assignment.
struct Token {
    enum class Kind { Word, Separator } kind = Kind::Word;
    std::string text;    // quotes removed
    std::string raw;     // as written
    bool quoted = false;   // some part was quoted or escaped: never a reserved word
    bool unknown = false;  // needs an expansion that cannot be made here
};

// Splits a command line into words and separators as sh(1) does, dropping
// comments and redirections (with their targets).
class Tokenizer {
public:
    Tokenizer(std::string_view text, const std::optional<std::string>& home) : text_(text), home_(home) {}

    // The order of the branches matters: "&>" must be seen before "&" counts as a separator, and
    // "#" opens a comment only where no word has begun, so "a#b" stays one word. The tokens are
    // moved out at the end, so a Tokenizer serves for one run.
    std::vector<Token> run() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t') {
                end_word();
                ++at_;
            } else if (c == '\n' || c == ';' || c == '|' || c == '(' || c == ')') {
                separator();
            } else if (c == '&') {
                if (peek(1) == '>') {
                    redirection();
                } else {
                    separator();
                }
            } else if (c == '<' || c == '>') {
                redirection();
            } else if (c == '#' && word_.raw.empty() && !in_word_) {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (!word_character()) {
                break;  // broken quoting: what follows cannot be read
            }
        }
        end_word();
        return std::move(tokens_);
    }

private:
    char peek(std::size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    void end_word() {
        if (!in_word_) return;
        in_word_ = false;
        // Reads and clears the flag in one step: exactly one word after a redirection, its target,
        // is thrown away.
        if (std::exchange(drop_next_word_, false)) {
            word_ = {};
            return;
        }
        tokens_.push_back(std::move(word_));
        word_ = {};
    }

    // One token per character, so "&&" yields two separators. That is harmless, since a separator
    // only resets the reader. Clearing the drop flag keeps a redirection without a target from
    // swallowing the first word of the next command.
    void separator() {
        end_word();
        drop_next_word_ = false;
        tokens_.push_back(Token{Token::Kind::Separator, std::string(1, text_[at_]), std::string(1, text_[at_])});
        ++at_;
    }

    // "2>&1", ">/dev/null", "<<EOF", "&>>log": the operator, then its target word.
    void redirection() {
        // Digits count as a descriptor only when they touch the operator. In "2>&1" the 2 is
        // discarded, "&" is taken with the operator and the 1 is dropped as its target; in "2
        // >log" the space has already ended the word, so the 2 stays.
        const bool fd_number = in_word_ && !word_.quoted && !word_.raw.empty() &&
                               std::all_of(word_.raw.begin(), word_.raw.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (fd_number) {
            word_ = {};
            in_word_ = false;
        } else {
            end_word();
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view("<>&|-").find(text_[at_]) != std::string_view::npos) ++at_;
        // ">&-" closes a descriptor: no target follows.
        drop_next_word_ = !text_.substr(start, at_ - start).ends_with("&-");
    }

    void append(char c) {
        word_.text.push_back(c);
        in_word_ = true;
    }

    // One piece of a word; false for an unclosed quote.
    bool word_character() {
        const char c = text_[at_];
        const std::size_t start = at_;
        // Returns before in_word_ is set, so a continuation between two words makes no empty word,
        // and one inside a word joins its halves.
        if (c == '\\' && peek(1) == '\n') {
            at_ += 2;  // a continued line
            return true;
        }
        // Set before any quote is read, so that '' still counts as a word, though an empty one.
        in_word_ = true;
        if (c == '\\') {
            if (at_ + 1 < text_.size()) append(text_[at_ + 1]);
            word_.quoted = true;
            // A backslash at the very end moves at_ one past the text. The loops test with
            // less-than and substr clamps its length, so this does no harm.
            at_ += 2;
        } else if (c == '\'') {
            const std::size_t close = text_.find('\'', at_ + 1);
            if (close == std::string_view::npos) return false;
            word_.text.append(text_.substr(at_ + 1, close - at_ - 1));
            word_.quoted = true;
            at_ = close + 1;
        } else if (c == '"') {
            if (!double_quoted()) return false;
        } else if (c == '$' || c == '`') {
            // Called for bare and double-quoted text alike, but not for single quotes, where $ and
            // backquotes are ordinary characters.
            if (!expansion()) return false;
        } else if (c == '~' && word_.raw.empty() && home_ && (peek(1) == '/' || at_ + 1 == text_.size() ||
                                                                 peek(1) == ' ' || peek(1) == '\t')) {
            word_.text.append(*home_);
            ++at_;
        } else {
            // A tilde gets here when it isn't the first character, when no home is known, or when
            // a name follows, as in "~ann/x"; it then stays as written.
            append(c);
            ++at_;
        }
        word_.raw.append(text_.substr(start, at_ - start));
        return true;
    }

    bool double_quoted() {
        word_.quoted = true;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_];
            // Inside double quotes a backslash is special only before these characters. Before
            // others, as in "\d", both characters are kept. An escaped newline vanishes together
            // with its backslash.
            if (c == '\\' && std::string_view("$`\"\\\n").find(peek(1)) != std::string_view::npos && peek(1) != '\0') {
                if (peek(1) != '\n') append(peek(1));
                at_ += 2;
            } else if (c == '$' || c == '`') {
                if (!expansion()) return false;
            } else {
                append(c);
                ++at_;
            }
        }
        if (at_ >= text_.size()) return false;
        ++at_;
        return true;
    }

    // $HOME and ${HOME} become the home folder; any other $..., $(...) or `...` is unknown.
    bool expansion() {
        for (const std::string_view name : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
            if (!home_ || !text_.substr(at_).starts_with(name)) continue;
            const char next = peek(name.size());
            // Keeps $HOMEDIR from being read as $HOME followed by DIR. The braced form ends itself
            // and needs no such test.
            if (name == "$HOME" && (std::isalnum(static_cast<unsigned char>(next)) != 0 || next == '_')) continue;
            word_.text.append(*home_);
            at_ += name.size();
            return true;
        }
        // The word goes on being read so that its end is found, but its text can't be relied on.
        // "$DIR/tool" leaves "DIR/tool" as text, and this mark keeps it out of the result.
        word_.unknown = true;
        const char c = text_[at_];
        if (c == '`') {
            const std::size_t close = text_.find('`', at_ + 1);
            if (close == std::string_view::npos) return false;
            at_ = close + 1;
            return true;
        }
        const char open = peek(1);
        if (open != '(' && open != '{') {
            ++at_;
            return true;
        }
        const char close = open == '(' ? ')' : '}';
        int depth = 0;
        // Counts only the bracket kind that opened the expansion. For "$(a $(b))" the depth goes
        // 1, 2, 1, 0, and reading resumes after the last bracket. Running out of text means the
        // expansion was never closed.
        for (std::size_t index = at_ + 1; index < text_.size(); ++index) {
            if (text_[index] == open) ++depth;
            if (text_[index] == close && --depth == 0) {
                at_ = index + 1;
                return true;
            }
        }
        return false;
    }

    std::string_view text_;
    // Held by reference, as text_ is a view: the caller's home and command text must outlive the
    // Tokenizer.
    const std::optional<std::string>& home_;
    std::size_t at_ = 0;
    Token word_;
    bool in_word_ = false;
    bool drop_next_word_ = false;
    std::vector<Token> tokens_;
};

// Where a simple command stands while its words are read.
struct SimpleCommand {
    bool done = false;          // its program is known, or it has none
    bool after_wrapper = false; // after `exec` or `command`: options, then the program
    bool sources = false;       // after `.` or `source`: the script
    bool option_argument = false;
};

}  // namespace

// Follows each simple command until its program is known, then ignores the rest up to the next
// separator. With home /home/u, "exec -a name /opt/x --flag; . ~/rc" skips exec, -a and name,
// takes /opt/x, ignores --flag, starts afresh at the semicolon and takes /home/u/rc as the sourced
// script.
std::vector<std::string> shell_command_programs(std::string_view command, const std::optional<std::string>& home) {
    std::vector<std::string> programs;
    SimpleCommand current;
    // run returns its vector by value, so the loop owns the tokens and may move their text out.
    // They don't depend on the temporary Tokenizer.
    for (Token& token : Tokenizer(command, home).run()) {
        if (token.kind == Token::Kind::Separator) {
            current = {};
            continue;
        }
        if (current.done) continue;
        const std::string_view word = token.text;
        // Only a word written plainly can be grammar or a built-in here: a quoted "if" is an
        // ordinary command name.
        const bool plain = !token.quoted && !token.unknown;
        if (current.option_argument) {
            current.option_argument = false;
            continue;
        }
        if (current.after_wrapper && plain && word.starts_with("-") && word.size() > 1) {
            if (word == "-v" || word == "-V") current.done = true;  // command -v only prints
            current.option_argument = word == "-a";                 // exec -a NAME
            continue;
        }
        // After exec, or after a dot, the word is taken as it stands, without these lists: "exec
        // echo" yields echo, because exec looks for a program file.
        if (!current.after_wrapper && !current.sources) {
            // Skipping without setting done leaves the command open, so in "then /opt/x" the next
            // word is still taken as the program.
            if (plain && listed(kReservedWords, word)) continue;
            if (plain && listed(kCompoundHeads, word)) {
                current.done = true;
                continue;
            }
            if (!token.quoted && is_assignment(token.raw)) continue;
            if (plain && (word == "exec" || word == "command")) {
                current.after_wrapper = true;
                continue;
            }
            if (plain && (word == "." || word == "source")) {
                current.sources = true;
                continue;
            }
            if (plain && is_builtin(word)) {
                current.done = true;
                continue;
            }
        }
        // Set even when the word is unknown or empty. In "$TOOL /etc/x" nothing is reported,
        // instead of /etc/x being mistaken for the program.
        current.done = true;
        if (!token.unknown && !token.text.empty()) programs.push_back(std::move(token.text));
    }
    return programs;
}

// Knows nothing of shell grammar: "a; b" gives "a;" and "b", and $HOME stays as written. Adjoining
// pieces join, so "b c"d is the single word "b cd". An unclosed quote yields nullopt, while blank
// text yields an empty list, so callers can tell the two apart.
std::optional<std::vector<std::string>> split_command_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        }
        in_word = true;
        // A backslash that ends the text has nothing to escape and is kept as a plain character by
        // the last branch.
        if (c == '\\' && at + 1 < text.size()) {
            word.push_back(text[++at]);
        } else if (c == '"' || c == '\'') {
            std::size_t inner = at + 1;
            for (; inner < text.size() && text[inner] != c; ++inner) {
                // Inside double quotes a backslash escapes the next character.
                if (c == '"' && text[inner] == '\\' && inner + 1 < text.size()) ++inner;
                word.push_back(text[inner]);
            }
            if (inner >= text.size()) return std::nullopt;
            // Lands on the closing quote, which the loop's own increment then steps over.
            at = inner;
        } else {
            word.push_back(c);
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Returns the script text, not a file name: {"/bin/bash", "-ec", "run x"} gives "run x", whereas
// {"bash", "job.sh", "-c", "x"} gives nothing, because job.sh ends the options before -c is seen.
// An empty list, another program or a missing script also gives nullopt.
std::optional<std::string> shell_script_of(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::string_view program = arguments.front();
    const std::size_t slash = program.rfind('/');
    if (!listed(kShells, slash == std::string_view::npos ? program : program.substr(slash + 1))) return std::nullopt;
    // Options come first; -c (alone or among others, as in -ec) makes the
    // first word after them the script.
    bool script_follows = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        if (word == "--") {
            ++index;
            if (script_follows && index < arguments.size()) return arguments[index];
            return std::nullopt;
        }
        if (word.size() > 1 && (word.front() == '-' || word.front() == '+')) {
            // Long options are kept out of the search for c, otherwise "--norc" would pass for -c.
            const bool short_options = word.front() == '-' && !word.starts_with("--");
            if (short_options && word.find('c') != std::string::npos) script_follows = true;
            // Skips the option's name too, so in "sh -o errexit -c cmd" errexit is not taken for
            // the first word and cmd is returned.
            if (word == "-o" || word == "+o" || word == "-O" || word == "+O") ++index;  // -o OPTION
            continue;
        }
        return script_follows ? std::optional<std::string>(word) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velmor::security
