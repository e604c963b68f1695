/*
 * Turns script source text into a vector of tokens that always ends with one EndOfText token. A
 * Lexer walks the QString with the index FAt and keeps a line and column SourcePosition up to date
 * in advance(). run() alternates between skipping blanks and comments and reading one token;
 * next() chooses the word, number, text or symbol reader by the first character. Keywords and
 * symbols are looked up in fixed tables. Errors throw ScriptCompileError at the position where the
 * bad token or comment began.
 */
#include "pipeline/script/script_lexer.h"

#include <charconv>
#include <limits>
#include <string>
#include <utility>

namespace {

// readWord compares these spellings case-insensitively, so "BEGIN" and "Begin" both give
// Keyword::Begin.
struct KeywordName {
    const char* name;
    Keyword keyword;
};

// Matching is whole-word equality, so the order of this table does not matter; a word not found
// here stays an Identifier.
constexpr KeywordName kKeywords[] = {
    {"and", Keyword::And},
    {"begin", Keyword::Begin},
    {"break", Keyword::Break},
    {"case", Keyword::Case},
    {"const", Keyword::Const},
    {"continue", Keyword::Continue},
    {"div", Keyword::Div},
    {"do", Keyword::Do},
    {"downto", Keyword::Downto},
    {"else", Keyword::Else},
    {"end", Keyword::End},
    {"except", Keyword::Except},
    {"exit", Keyword::Exit},
    {"false", Keyword::False},
    {"finally", Keyword::Finally},
    {"for", Keyword::For},
    {"function", Keyword::Function},
    {"if", Keyword::If},
    {"in", Keyword::In},
    {"mod", Keyword::Mod},
    {"not", Keyword::Not},
    {"null", Keyword::Null},
    {"of", Keyword::Of},
    {"or", Keyword::Or},
    {"procedure", Keyword::Procedure},
    {"repeat", Keyword::Repeat},
    {"shl", Keyword::Shl},
    {"shr", Keyword::Shr},
    {"then", Keyword::Then},
    {"to", Keyword::To},
    {"true", Keyword::True},
    {"try", Keyword::Try},
    {"until", Keyword::Until},
    {"var", Keyword::Var},
    {"while", Keyword::While},
    {"xor", Keyword::Xor},
};

// readSymbol tries the entries in table order as prefixes of the remaining source, and the first
// match wins.
struct SymbolText {
    const char* text;
    Symbol symbol;
};

// Two-character symbols first, so that ":=" is not read as ":" and "=".
constexpr SymbolText kSymbols[] = {
    {":=", Symbol::Assign},   {"<>", Symbol::NotEqual},  {"<=", Symbol::LessOrEqual}, {">=", Symbol::GreaterOrEqual},
    {"..", Symbol::DotDot},   {"+", Symbol::Plus},       {"-", Symbol::Minus},        {"*", Symbol::Star},
    {"/", Symbol::Slash},     {"=", Symbol::Equal},      {"<", Symbol::Less},         {">", Symbol::Greater},
    {"(", Symbol::LeftParen}, {")", Symbol::RightParen}, {"[", Symbol::LeftBracket},  {"]", Symbol::RightBracket},
    {",", Symbol::Comma},     {";", Symbol::Semicolon},  {":", Symbol::Colon},        {".", Symbol::Dot},
};

// Only ASCII digits start a number. IsIdentifierPart uses QChar::isDigit instead, so it accepts
// any Unicode digit after the first character.
bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
bool IsHexDigit(QChar c) {
    return IsDigit(c) || (c.unicode() >= u'a' && c.unicode() <= u'f') || (c.unicode() >= u'A' && c.unicode() <= u'F');
}
// Underscore or any Unicode letter, so identifiers may use non-ASCII letters.
bool IsIdentifierStart(QChar c) { return c == u'_' || c.isLetter(); }
bool IsIdentifierPart(QChar c) { return IsIdentifierStart(c) || c.isDigit(); }

class Lexer {
public:
    explicit Lexer(const QString& source) : FSource(source) {}

    // The EndOfText token is pushed before the loop stops, so the token list is never empty and
    // always has a final marker.
    std::vector<Token> run() {
        std::vector<Token> tokens;
        for (;;) {
            skipBlanksAndComments();
            Token token = next();
            const bool atEnd = token.kind == TokenKind::EndOfText;
            tokens.push_back(std::move(token));
            if (atEnd) return tokens;
        }
    }

private:
    // Past the end this returns a null QChar, which equals none of the characters the callers test
    // for.
    QChar peek(qsizetype ahead = 0) const {
        const qsizetype at = FAt + ahead;
        return at < FSource.size() ? FSource.at(at) : QChar();
    }
    bool atEnd() const { return FAt >= FSource.size(); }

    void advance() {
        const QChar c = FSource.at(FAt++);
        if (c == u'\n' || (c == u'\r' && peek() != u'\n')) {
            ++FPosition.line;
            FPosition.column = 1;
        } else if (c != u'\r') {
            ++FPosition.column;
        }
    }

    [[noreturn]] void fail(const QString& description, SourcePosition at) const {
        throw ScriptCompileError(description, at);
    }

    // Loops so that any mix of blanks and comments is consumed; every code point up to 32, control
    // characters included, counts as blank. A // comment stops before the line break, which the
    // next pass then skips.
    void skipBlanksAndComments() {
        for (;;) {
            while (!atEnd() && peek().unicode() <= 32) advance();
            if (peek() == u'/' && peek(1) == u'/') {
                while (!atEnd() && peek() != u'\n' && peek() != u'\r') advance();
            } else if (peek() == u'{') {
                skipComment(QStringLiteral("}"));
            } else if (peek() == u'(' && peek(1) == u'*') {
                skipComment(QStringLiteral("*)"));
            } else {
                return;
            }
        }
    }

    // Steps over the opener, which is as long as the closer: '{' is one character, "(*" is two.
    // The first closer found ends the comment, so "{ { }" is already complete. If the end of the
    // text comes first, the error reports where the comment began.
    void skipComment(const QString& closing) {
        const SourcePosition start = FPosition;
        advance();
        if (closing.size() > 1) advance();
        while (!atEnd() && !QStringView(FSource).mid(FAt).startsWith(closing)) advance();
        if (atEnd()) fail(QStringLiteral("Unterminated comment"), start);
        for (qsizetype i = 0; i < closing.size(); ++i) advance();
    }

    // The position is taken before reading. At the end, the text "end of file" is what Describe
    // shows.
    Token next() {
        Token token;
        token.at = FPosition;
        const qsizetype start = FAt;
        if (atEnd()) {
            token.text = QStringLiteral("end of file");
            return token;
        }
        const QChar c = peek();
        if (IsIdentifierStart(c)) {
            readWord(token);
        } else if (IsDigit(c) || c == u'$') {
            readNumber(token);
        } else if (c == u'\'' || c == u'#') {
            readText(token);
        } else {
            readSymbol(token);
        }
        // Readers that set no text get the raw slice, so a text literal keeps its quotes, e.g.
        // 'it''s'.
        if (token.text.isEmpty()) token.text = FSource.mid(start, FAt - start);
        return token;
    }

    void readWord(Token& token) {
        const qsizetype start = FAt;
        while (!atEnd() && IsIdentifierPart(peek())) advance();
        token.text = FSource.mid(start, FAt - start);
        token.kind = TokenKind::Identifier;
        for (const KeywordName& entry : kKeywords) {
            if (token.text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
                token.kind = TokenKind::Keyword;
                token.keyword = entry.keyword;
                return;
            }
        }
    }

    // Collects ASCII digits only, so narrowing each one to char is exact; std::from_chars needs a
    // char buffer.
    std::string readDigits(bool hexadecimal) {
        std::string digits;
        while (!atEnd() && (hexadecimal ? IsHexDigit(peek()) : IsDigit(peek()))) {
            digits += static_cast<char>(peek().unicode());
            advance();
        }
        return digits;
    }

    // Reads digits after '$' (hexadecimal) or plain decimal digits as an unsigned number.
    quint64 readUnsigned(bool hexadecimal, SourcePosition at, bool& tooLarge) {
        // A lone "$" or "#" with no digits after it fails here.
        const std::string digits = readDigits(hexadecimal);
        if (digits.empty()) fail(QStringLiteral("Syntax error in number"), at);
        quint64 value = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, hexadecimal ? 16 : 10);
        tooLarge = result.ec != std::errc();
        return value;
    }

    void readNumber(Token& token) {
        token.kind = TokenKind::Literal;
        bool tooLarge = false;
        // A hex literal is always an Integer. Values above the qint64 maximum are reinterpreted as
        // signed, e.g. $FFFFFFFFFFFFFFFF gives -1.
        if (peek() == u'$') {
            advance();
            const quint64 value = readUnsigned(true, token.at, tooLarge);
            if (tooLarge) fail(QStringLiteral("Integer constant too large"), token.at);
            token.literal = ScriptValue::Integer(static_cast<qint64>(value));
            return;
        }
        const qsizetype start = FAt;
        const quint64 value = readUnsigned(false, token.at, tooLarge);
        bool real = false;
        // A fraction needs a digit after the dot, so "1..5" reads as 1, "..", 5 for ranges.
        if (peek() == u'.' && IsDigit(peek(1))) {
            advance();
            readDigits(false);
            real = true;
        }
        // An exponent is taken only if a digit follows, optionally after a sign; "2e" reads as 2
        // followed by the identifier e.
        if ((peek() == u'e' || peek() == u'E') &&
            (IsDigit(peek(1)) || ((peek(1) == u'+' || peek(1) == u'-') && IsDigit(peek(2))))) {
            advance();
            // Steps over the exponent sign.
            if (!IsDigit(peek())) advance();
            readDigits(false);
            real = true;
        }
        // Plain decimals up to 9223372036854775807 stay Integer. 9223372036854775808, or digits
        // too long for quint64, become a Double.
        if (!real && !tooLarge && value <= quint64{std::numeric_limits<qint64>::max()}) {
            token.literal = ScriptValue::Integer(static_cast<qint64>(value));
            return;
        }
        // Reparses the whole spelling, fraction and exponent included, with locale-independent
        // from_chars. An unrepresentable value such as 1e999 fails.
        const std::string text = FSource.mid(start, FAt - start).toStdString();
        double parsed = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (result.ec != std::errc()) fail(QStringLiteral("Number out of range"), token.at);
        token.literal = ScriptValue::Double(parsed);
    }

    // 'quoted' parts and #code parts, written next to each other, make one text.
    void readText(Token& token) {
        token.kind = TokenKind::Literal;
        QString value;
        // Parts must touch: 'a'#13'b' is one text, but a blank between them ends the token.
        while (peek() == u'\'' || peek() == u'#') {
            if (peek() == u'\'') {
                readQuoted(value, token.at);
            } else {
                readCharacterCode(value, token.at);
            }
        }
        token.literal = ScriptValue::String(std::move(value));
    }

    // At a quote, a second quote right after it is an escape for one quote and is appended;
    // otherwise the text closes. Texts cannot cross a line break.
    void readQuoted(QString& value, SourcePosition start) {
        advance();
        for (;;) {
            if (atEnd() || peek() == u'\n' || peek() == u'\r') fail(QStringLiteral("Unterminated string"), start);
            if (peek() == u'\'') {
                advance();
                if (peek() != u'\'') return;
            }
            value += peek();
            advance();
        }
    }

    // The code is decimal, or hexadecimal after '$'; #65 and #$41 give the same character. Codes
    // above 0xFFFF fail because one QChar holds one UTF-16 unit.
    void readCharacterCode(QString& value, SourcePosition start) {
        advance();
        const bool hexadecimal = peek() == u'$';
        if (hexadecimal) advance();
        bool tooLarge = false;
        const quint64 number = readUnsigned(hexadecimal, start, tooLarge);
        if (tooLarge || number > 0xFFFF) fail(QStringLiteral("Character code out of range"), start);
        value += QChar(static_cast<char16_t>(number));
    }

    // A character that no table entry matches is reported with its code as four or more upper-case
    // hex digits, e.g. $007E.
    void readSymbol(Token& token) {
        for (const SymbolText& entry : kSymbols) {
            const QLatin1String text(entry.text);
            if (QStringView(FSource).mid(FAt).startsWith(text)) {
                for (qsizetype i = 0; i < text.size(); ++i) advance();
                token.kind = TokenKind::Symbol;
                token.symbol = entry.symbol;
                return;
            }
        }
        const QString code = QString::number(peek().unicode(), 16).toUpper();
        fail(
            QStringLiteral("Illegal character in input file: '%1' ($%2)").arg(peek()).arg(code.rightJustified(4, u'0')),
            FPosition);
    }

    // Holds a reference, so the source string must outlive the Lexer; Tokenize uses the Lexer only
    // within its own call.
    const QString& FSource;
    qsizetype FAt = 0;
    SourcePosition FPosition;
};

}  // namespace

std::vector<Token> Tokenize(const QString& source) { return Lexer(source).run(); }

// The end token shows bare as "end of file"; all others are quoted, as in "'x' expected".
QString Describe(const Token& token) {
    if (token.kind == TokenKind::EndOfText) return token.text;
    return QStringLiteral("'%1'").arg(token.text);
}
