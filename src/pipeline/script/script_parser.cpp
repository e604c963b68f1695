/*
 * Parses the token stream of a Pascal-like script into a ScriptProgram of globals, routines and a
 * main statement list, by recursive descent. The Parser reads all declarations first and then the
 * main statements. While it does so it tracks scope in name maps for globals, the current
 * routine's locals and routines, and gives each variable a slot; the program's Result is global
 * slot 0 and a function's Result is local slot 0. Calls, and names that are not variables in
 * scope, are recorded as pending and resolved only after the whole text is read, either to a
 * routine or to a free name for the engine to bind. Statement and expression depth are both capped
 * by kMaxNesting, and ParseScript and ParseParameterDefinition each run a fresh Parser.
 */
#include "pipeline/script/script_parser.h"

#include "pipeline/script/script_lexer.h"
#include "pipeline/script/script_names.h"

#include <algorithm>

namespace {

using script_operators::BinaryOperator;

struct TypeEntry {
    const char* name;
    ScriptType type;
};

// Type names a declaration may use, matched case-insensitively by typeName. Several names collapse
// onto one script type, so "Byte" and "Int64" both declare an Integer and "TDateTime" declares a
// Variant.
constexpr TypeEntry kTypes[] = {
    {"integer", ScriptType::Integer},   {"int64", ScriptType::Integer},   {"cardinal", ScriptType::Integer},
    {"longint", ScriptType::Integer},   {"word", ScriptType::Integer},    {"byte", ScriptType::Integer},
    {"double", ScriptType::Double},     {"real", ScriptType::Double},     {"extended", ScriptType::Double},
    {"currency", ScriptType::Double},   {"single", ScriptType::Double},   {"string", ScriptType::String},
    {"char", ScriptType::String},       {"boolean", ScriptType::Boolean}, {"variant", ScriptType::Variant},
    {"tdatetime", ScriptType::Variant},
};

// What a name in scope stands for: its slot, and whether it was declared with const, which blocks
// assignment and marks Variable nodes read-only.
struct Declared {
    VariableRef ref;
    bool constant = false;
};

// A call or bare name whose meaning is known only once the whole script is read: a routine
// declared further down, or a free name for the engine to bind.
struct PendingName {
    // Raw pointer to a Call node that the tree owns through unique_ptr. The node lives on the
    // heap, so moving its owning pointer into a parent keeps this address valid until resolution.
    Expr* node;
    QString name;
    // False for a bare name inside an expression, which may still resolve to a parameterless
    // routine call.
    bool asCall;
};

class Parser {
public:
    // The whole source is tokenized up front. FTokens never changes afterwards, so the Token
    // references handed out by current() and take() stay valid for the parser's lifetime.
    explicit Parser(const QString& source) : FTokens(Tokenize(source)) {}

    std::shared_ptr<const ScriptProgram> program() {
        // Must run before any declaration: Result has to take global slot 0, because findVariable
        // identifies the program's Result by that slot.
        declareProgramResult();
        skipProgramHeading();
        declarations();
        FProgram->main = statementList();
        // The final '.' is optional. Any leftover token other than end of text is reported as a
        // missing ';', since statementList stops at the first statement that is not followed by
        // one.
        acceptSymbol(Symbol::Dot);
        if (current().kind != TokenKind::EndOfText) expected(QStringLiteral("';'"));
        // Runs last, so a call may name a routine declared further down.
        resolvePendingNames();
        return FProgram;
    }

    // Parses a bare parameter list without parentheses, such as "a: Integer; var b"; an empty text
    // yields no parameters.
    std::vector<Parameter> parameterDefinition() {
        std::vector<Parameter> result;
        if (current().kind != TokenKind::EndOfText) result = parameters();
        if (current().kind != TokenKind::EndOfText) expected(QStringLiteral("';'"));
        return result;
    }

private:
    // Counts nesting while parsing one statement or factor.
    class NestingGuard {
    public:
        // The counter is raised before the check, so the limit includes this level. Once
        // construction succeeds, the destructor undoes the increment on every exit, including
        // unwinding from a nested parse that throws.
        explicit NestingGuard(Parser& parser) : FParser(parser) {
            if (++FParser.FNesting > kMaxNesting)
                throw ScriptCompileError(QStringLiteral("Statement or expression nested too deeply"),
                                         FParser.current().at);
        }
        ~NestingGuard() { --FParser.FNesting; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;

    private:
        Parser& FParser;
    };

    // ---- tokens ----

    const Token& current() const { return FTokens[FAt]; }
    // Clamps to the last token, so peeking beyond the end rereads that token instead of
    // overrunning the vector.
    const Token& lookahead(size_t ahead) const { return FTokens[std::min(FAt + ahead, FTokens.size() - 1)]; }
    // Never advances past an EndOfText token, so once the end is reached every later read keeps
    // seeing it and error messages describe it.
    const Token& take() {
        const Token& token = FTokens[FAt];
        if (token.kind != TokenKind::EndOfText) ++FAt;
        return token;
    }
    bool isKeyword(Keyword keyword) const {
        return current().kind == TokenKind::Keyword && current().keyword == keyword;
    }
    bool isSymbol(Symbol symbol) const { return current().kind == TokenKind::Symbol && current().symbol == symbol; }
    bool acceptKeyword(Keyword keyword) {
        if (!isKeyword(keyword)) return false;
        take();
        return true;
    }
    bool acceptSymbol(Symbol symbol) {
        if (!isSymbol(symbol)) return false;
        take();
        return true;
    }
    // Builds messages such as "';' expected but X found", where X describes the current token and
    // the position is that token's.
    [[noreturn]] void expected(const QString& what) const {
        throw ScriptCompileError(QStringLiteral("%1 expected but %2 found").arg(what, Describe(current())),
                                 current().at);
    }
    void expectKeyword(Keyword keyword, const char* text) {
        if (!acceptKeyword(keyword)) expected(QLatin1String(text));
    }
    void expectSymbol(Symbol symbol, const char* text) {
        if (!acceptSymbol(symbol)) expected(QLatin1String(text));
    }
    const Token& identifierToken() {
        if (current().kind != TokenKind::Identifier) expected(QStringLiteral("Identifier"));
        return take();
    }
    QString identifier() { return identifierToken().text; }

    // ---- declarations ----

    // "program Name;" is optional; "program" alone is an ordinary name.
    void skipProgramHeading() {
        // "program" is an identifier, not a keyword. It counts as a heading only in the exact
        // shape identifier, identifier, ';', so "program := 1" stays an assignment, while "program
        // Demo;" skips three tokens.
        const bool heading = current().kind == TokenKind::Identifier &&
                             current().text.compare(QLatin1String("program"), Qt::CaseInsensitive) == 0 &&
                             lookahead(1).kind == TokenKind::Identifier && lookahead(2).kind == TokenKind::Symbol &&
                             lookahead(2).symbol == Symbol::Semicolon;
        if (heading) FAt += 3;
    }

    // The program's Result is an assignable global named "Result"; findVariable hides it inside
    // routines.
    void declareProgramResult() {
        VariableDecl result;
        result.name = QStringLiteral("Result");
        FProgram->globals.push_back(std::move(result));
        FGlobals.emplace(QStringLiteral("Result"), Declared{VariableRef{false, 0}, false});
    }

    bool inRoutine() const { return FRoutine >= 0; }
    // Valid only while inRoutine() holds; FRoutine indexes FProgram->routines.
    Routine& routine() { return FProgram->routines[static_cast<size_t>(FRoutine)]; }

    // Sections may come in any order and may repeat. The first token that starts none of them ends
    // the declarations and begins the main statement list.
    void declarations() {
        for (;;) {
            if (acceptKeyword(Keyword::Var)) {
                variableSection();
            } else if (acceptKeyword(Keyword::Const)) {
                constantSection();
            } else if (isKeyword(Keyword::Function) || isKeyword(Keyword::Procedure)) {
                routineDeclaration();
            } else {
                return;
            }
        }
    }

    // A section continues while the next tokens read "name:", "name," or "name" followed by the
    // section's own separator ('=' for const). Anything else, such as "x :=", closes the section.
    bool startsDeclaration(Symbol separator) const {
        return current().kind == TokenKind::Identifier && lookahead(1).kind == TokenKind::Symbol &&
               (lookahead(1).symbol == separator || lookahead(1).symbol == Symbol::Colon ||
                lookahead(1).symbol == Symbol::Comma);
    }

    void variableSection() {
        do {
            std::vector<Token> names = identifierList();
            expectSymbol(Symbol::Colon, "':'");
            const ScriptType type = typeName();
            ExprPtr initializer;
            // An initializer is accepted only for a single name: in "var a, b: Integer = 1" the
            // '=' is not taken and ';' is reported missing. Moving the initializer inside the loop
            // below therefore hands it to at most one declaration.
            if (names.size() == 1 && acceptSymbol(Symbol::Equal)) initializer = expression();
            expectSymbol(Symbol::Semicolon, "';'");
            for (const Token& name : names) declare(name, type, std::move(initializer), false);
        } while (startsDeclaration(Symbol::Colon));
    }

    void constantSection() {
        do {
            const Token& name = identifierToken();
            // The type defaults to Variant when omitted, so "const Limit = 10;" declares an
            // untyped constant whose expression is stored as its initializer.
            ScriptType type = ScriptType::Variant;
            if (acceptSymbol(Symbol::Colon)) type = typeName();
            expectSymbol(Symbol::Equal, "'='");
            ExprPtr value = expression();
            expectSymbol(Symbol::Semicolon, "';'");
            declare(name, type, std::move(value), true);
        } while (startsDeclaration(Symbol::Equal));
    }

    std::vector<Token> identifierList() {
        std::vector<Token> names{identifierToken()};
        while (acceptSymbol(Symbol::Comma)) names.push_back(identifierToken());
        return names;
    }

    // Unknown type names throw at the name's position rather than defaulting to Variant.
    ScriptType typeName() {
        const Token& name = identifierToken();
        for (const TypeEntry& entry : kTypes)
            if (name.text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) return entry.type;
        throw ScriptCompileError(QStringLiteral("Unknown type: '%1'").arg(name.text), name.at);
    }

    // Declarations go to the current routine's locals while a routine is being parsed, and to
    // globals otherwise.
    NameMap<Declared>& scope() { return inRoutine() ? FLocals : FGlobals; }

    // At global level a name may not repeat a variable, a constant or a routine. Inside a routine
    // only locals are checked, so a local may shadow a global or a routine name.
    void checkNotDeclared(const Token& name) {
        if (scope().count(name.text) != 0 || (!inRoutine() && FRoutines.count(name.text) != 0))
            throw ScriptCompileError(QStringLiteral("Identifier redeclared: '%1'").arg(name.text), name.at);
    }

    // A routine local takes the next index in slotTypes, after Result at 0 and the parameters; a
    // global takes the next index in globals, after the program Result at 0. Example: in "function
    // F(a, b): Integer; var c", c gets local slot 3.
    void declare(const Token& name, ScriptType type, ExprPtr initializer, bool constant) {
        checkNotDeclared(name);
        VariableDecl declaration{name.text, type, std::move(initializer), constant, name.at};
        VariableRef ref;
        if (inRoutine()) {
            ref = VariableRef{true, static_cast<int>(routine().slotTypes.size())};
            routine().slotTypes.push_back(type);
            routine().locals.push_back(std::move(declaration));
        } else {
            ref = VariableRef{false, static_cast<int>(FProgram->globals.size())};
            FProgram->globals.push_back(std::move(declaration));
        }
        scope().emplace(name.text, Declared{ref, constant});
    }

    // The name is registered before the parameters and body are parsed, so checkNotDeclared
    // rejects a later global or routine of the same name.
    void routineDeclaration() {
        const bool isFunction = take().keyword == Keyword::Function;
        const Token& name = identifierToken();
        checkNotDeclared(name);
        FRoutines.emplace(name.text, static_cast<int>(FProgram->routines.size()));
        FProgram->routines.emplace_back();
        FRoutine = static_cast<int>(FProgram->routines.size()) - 1;
        routine().name = name.text;
        routine().at = name.at;
        routine().isFunction = isFunction;
        // Slot 0 is reserved even for procedures so that parameter slots start at 1 either way;
        // only functions bind the name "Result" to it.
        routine().slotTypes.push_back(ScriptType::Variant);  // Result
        if (acceptSymbol(Symbol::LeftParen)) {
            if (!isSymbol(Symbol::RightParen)) routine().parameters = parameters();
            expectSymbol(Symbol::RightParen, "')'");
        }
        // Parameters are declared before the return type is read, which is why slot 0 is first
        // pushed as Variant and retyped afterwards.
        declareParameters();
        if (isFunction) {
            expectSymbol(Symbol::Colon, "':'");
            routine().slotTypes[0] = typeName();
            FLocals.emplace(QStringLiteral("Result"), Declared{VariableRef{true, 0}, false});
        }
        expectSymbol(Symbol::Semicolon, "';'");
        routineBody();
        // Dropping the locals and resetting FRoutine makes any following declaration or the main
        // statements global again; routineBody accepts no nested function or procedure.
        FLocals.clear();
        FRoutine = -1;
    }

    // Local var and const sections may repeat before 'begin'. The ';' after the routine's 'end' is
    // optional.
    void routineBody() {
        for (;;) {
            if (acceptKeyword(Keyword::Var)) {
                variableSection();
            } else if (acceptKeyword(Keyword::Const)) {
                constantSection();
            } else {
                break;
            }
        }
        expectKeyword(Keyword::Begin, "'begin'");
        routine().body = statementList();
        expectKeyword(Keyword::End, "'end'");
        acceptSymbol(Symbol::Semicolon);
    }

    void declareParameters() {
        Routine& current = routine();
        // requiredCount counts parameters without a default. Because parameterGroup only lets
        // defaults trail, these are exactly the leading parameters.
        current.requiredCount = 0;
        for (const Parameter& parameter : current.parameters) {
            if (!parameter.defaultValue) ++current.requiredCount;
            // A duplicate name, or a parameter called Result in any case, is rejected at the
            // routine's position, since parameter token positions are not kept.
            if (FLocals.count(parameter.name) != 0 ||
                parameter.name.compare(QLatin1String("Result"), Qt::CaseInsensitive) == 0)
                throw ScriptCompileError(QStringLiteral("Identifier redeclared: '%1'").arg(parameter.name), current.at);
            FLocals.emplace(parameter.name,
                            Declared{VariableRef{true, static_cast<int>(current.slotTypes.size())}, false});
            // A by-reference parameter gets a Variant slot whatever type it declares.
            current.slotTypes.push_back(parameter.byReference ? ScriptType::Variant : parameter.type);
        }
    }

    std::vector<Parameter> parameters() {
        std::vector<Parameter> result;
        do {
            parameterGroup(result);
        } while (acceptSymbol(Symbol::Semicolon));
        return result;
    }

    void parameterGroup(std::vector<Parameter>& result) {
        // "const" is consumed and changes nothing. "out" counts as by-reference only when an
        // identifier follows it, so a parameter actually named "out" ("out: Integer") still
        // parses.
        bool byReference = acceptKeyword(Keyword::Var);
        if (!byReference && !acceptKeyword(Keyword::Const) && current().kind == TokenKind::Identifier &&
            current().text.compare(QLatin1String("out"), Qt::CaseInsensitive) == 0 &&
            lookahead(1).kind == TokenKind::Identifier) {
            take();
            byReference = true;
        }
        const std::vector<Token> names = identifierList();
        ScriptType type = ScriptType::Variant;
        if (acceptSymbol(Symbol::Colon)) type = typeName();
        ExprPtr defaultValue;
        // A default requires a single name and a by-value parameter.
        if (names.size() == 1 && !byReference && acceptSymbol(Symbol::Equal)) defaultValue = expression();
        // Once a parameter has a default, every later group needs one too. "a: Integer = 1; b:
        // Integer" throws "Default parameter 'a' must be last", naming the earlier parameter.
        const bool afterDefault = !result.empty() && result.back().defaultValue;
        if (afterDefault && !defaultValue)
            throw ScriptCompileError(QStringLiteral("Default parameter '%1' must be last").arg(result.back().name),
                                     names.front().at);
        for (const Token& name : names)
            result.push_back(Parameter{name.text, type, byReference, std::move(defaultValue)});
    }

    // ---- statements ----

    StmtList statementList() {
        // ';' separates statements rather than terminating them, so the list ends at the first
        // statement not followed by one. A trailing ';' before 'end' still works, because
        // statement() then returns an Empty statement without consuming 'end'.
        StmtList list;
        for (;;) {
            list.push_back(statement());
            if (!acceptSymbol(Symbol::Semicolon)) return list;
        }
    }

    StmtPtr makeStatement(StmtKind kind, SourcePosition at) {
        auto statement = std::make_unique<Stmt>();
        statement->kind = kind;
        statement->at = at;
        return statement;
    }

    StmtPtr statement() {
        NestingGuard guard(*this);
        const Token& token = current();
        if (token.kind == TokenKind::Identifier) return identifierStatement();
        if (token.kind == TokenKind::Keyword) {
            switch (token.keyword) {
                case Keyword::Begin: return block();
                case Keyword::If: return ifStatement();
                case Keyword::Case: return caseStatement();
                case Keyword::While: return whileStatement();
                case Keyword::Repeat: return repeatStatement();
                case Keyword::For: return forStatement();
                case Keyword::Try: return tryStatement();
                case Keyword::Exit: return exitStatement();
                case Keyword::Break:
                case Keyword::Continue: return loopControl();
                // Tokens that close an enclosing construct yield an Empty statement and are left
                // for the caller, so "begin end", "if c then else x" and "try except end" all
                // parse.
                case Keyword::End:
                case Keyword::Until:
                case Keyword::Else:
                case Keyword::Except:
                case Keyword::Finally: return makeStatement(StmtKind::Empty, token.at);
                default: break;
            }
        }
        // End of text, ';' and '.' likewise give empty statements, as in "a;;b" or at the end of
        // the main list.
        if (token.kind == TokenKind::EndOfText || isSymbol(Symbol::Semicolon) || isSymbol(Symbol::Dot))
            return makeStatement(StmtKind::Empty, token.at);
        expected(QStringLiteral("Statement"));
    }

    StmtPtr block() {
        auto statement = makeStatement(StmtKind::Block, take().at);
        statement->statements = statementList();
        expectKeyword(Keyword::End, "'end'");
        return statement;
    }

    StmtPtr ifStatement() {
        auto statement = makeStatement(StmtKind::If, take().at);
        statement->value = expression();
        expectKeyword(Keyword::Then, "'then'");
        // This inner statement() call claims any 'else' first, so an 'else' binds to the nearest
        // 'if'.
        statement->body = this->statement();
        if (acceptKeyword(Keyword::Else)) statement->otherwise = this->statement();
        return statement;
    }

    StmtPtr caseStatement() {
        auto statement = makeStatement(StmtKind::Case, take().at);
        statement->value = expression();
        expectKeyword(Keyword::Of, "'of'");
        // Each branch has one or more labels, each a value or a low..high range. The ';' after a
        // branch may be left out only before 'else' or 'end', and the else part is a whole
        // statement list.
        while (!isKeyword(Keyword::Else) && !isKeyword(Keyword::End)) {
            CaseBranch branch;
            do {
                branch.labels.push_back(setElement());
            } while (acceptSymbol(Symbol::Comma));
            expectSymbol(Symbol::Colon, "':'");
            branch.body = this->statement();
            statement->branches.push_back(std::move(branch));
            if (!acceptSymbol(Symbol::Semicolon) && !isKeyword(Keyword::Else) && !isKeyword(Keyword::End))
                expected(QStringLiteral("';'"));
        }
        if (acceptKeyword(Keyword::Else)) statement->statements = statementList();
        expectKeyword(Keyword::End, "'end'");
        return statement;
    }

    StmtPtr loopBody() {
        // FLoops counts the loop bodies around the current position so that loopControl can reject
        // Break and Continue outside them.
        ++FLoops;
        StmtPtr body = statement();
        --FLoops;
        return body;
    }

    StmtPtr whileStatement() {
        auto statement = makeStatement(StmtKind::While, take().at);
        statement->value = expression();
        expectKeyword(Keyword::Do, "'do'");
        statement->body = loopBody();
        return statement;
    }

    StmtPtr repeatStatement() {
        auto statement = makeStatement(StmtKind::Repeat, take().at);
        // Only repeat's statement list counts as inside the loop; the until condition does not.
        ++FLoops;
        statement->statements = statementList();
        --FLoops;
        expectKeyword(Keyword::Until, "'until'");
        statement->value = expression();
        return statement;
    }

    StmtPtr forStatement() {
        auto statement = makeStatement(StmtKind::For, take().at);
        // The loop variable goes through assignmentTarget, so a constant cannot be one, and an
        // undeclared name becomes an assigned free name.
        statement->target = assignmentTarget(identifierToken());
        expectSymbol(Symbol::Assign, "':='");
        statement->value = expression();
        if (acceptKeyword(Keyword::Downto)) {
            statement->downto = true;
        } else {
            expectKeyword(Keyword::To, "'to'");
        }
        statement->limit = expression();
        expectKeyword(Keyword::Do, "'do'");
        statement->body = loopBody();
        return statement;
    }

    StmtPtr tryStatement() {
        const SourcePosition at = take().at;
        // The protected statements are parsed before 'except' or 'finally' tells which kind of
        // node to build; a single 'end' closes both parts.
        StmtList protectedPart = statementList();
        StmtKind kind = StmtKind::TryFinally;
        if (acceptKeyword(Keyword::Except)) {
            kind = StmtKind::TryExcept;
        } else {
            expectKeyword(Keyword::Finally, "'except' or 'finally'");
        }
        auto statement = makeStatement(kind, at);
        statement->statements = std::move(protectedPart);
        statement->handler = statementList();
        expectKeyword(Keyword::End, "'end'");
        return statement;
    }

    StmtPtr exitStatement() {
        auto statement = makeStatement(StmtKind::Exit, take().at);
        // Three forms are accepted: "Exit", "Exit()" and "Exit(value)". A value is refused only
        // inside a procedure; in a function or at program level it is kept in the statement's
        // value.
        if (!acceptSymbol(Symbol::LeftParen)) return statement;
        if (!isSymbol(Symbol::RightParen)) {
            if (inRoutine() && !routine().isFunction)
                throw ScriptCompileError(QStringLiteral("A procedure cannot return a value"), current().at);
            statement->value = expression();
        }
        expectSymbol(Symbol::RightParen, "')'");
        return statement;
    }

    StmtPtr loopControl() {
        const Token& token = take();
        if (FLoops == 0) throw ScriptCompileError(QStringLiteral("BREAK or CONTINUE outside of loop"), token.at);
        return makeStatement(token.keyword == Keyword::Break ? StmtKind::Break : StmtKind::Continue, token.at);
    }

    StmtPtr identifierStatement() {
        const Token& name = take();
        if (acceptSymbol(Symbol::Assign)) {
            auto statement = makeStatement(StmtKind::Assign, name.at);
            statement->target = assignmentTarget(name);
            statement->value = expression();
            return statement;
        }
        // A bare variable name cannot stand as a statement. Any other name is taken as a call,
        // with or without an argument list, and resolved after parsing.
        if (findVariable(name.text) != nullptr)
            throw ScriptCompileError(QStringLiteral("Statement expected but expression found"), name.at);
        auto statement = makeStatement(StmtKind::Call, name.at);
        std::vector<ExprPtr> arguments;
        if (isSymbol(Symbol::LeftParen)) arguments = argumentList();
        statement->value = pending(name, std::move(arguments), true);
        return statement;
    }

    // The variable a name assigns. A name the script does not declare is recorded as an
    // assigned free name, which binding rejects (undeclared, or one of the engine's constants).
    VariableRef assignmentTarget(const Token& name) {
        // A declared variable wins over the function-name and routine checks below.
        if (const Declared* declared = findVariable(name.text)) {
            if (declared->constant)
                throw ScriptCompileError(QStringLiteral("Cannot assign to a constant: '%1'").arg(name.text), name.at);
            return declared->ref;
        }
        // Inside a function, assigning to the function's own name writes its Result at local slot
        // 0, as in "F := 1" within function F.
        if (inRoutine() && routine().isFunction && name.text.compare(routine().name, Qt::CaseInsensitive) == 0)
            return VariableRef{true, 0};
        if (FRoutines.count(name.text) != 0)
            throw ScriptCompileError(QStringLiteral("Left side cannot be assigned to"), name.at);
        FreeName& free = FProgram->freeNames[static_cast<size_t>(freeName(name.text, name.at))];
        // Only the first assignment's position is kept for the free name.
        if (!free.assignedAt) free.assignedAt = name.at;
        return {};
    }

    const Declared* findVariable(const QString& name) const {
        // Inside a routine, locals win over globals.
        if (inRoutine()) {
            const auto local = FLocals.find(name);
            if (local != FLocals.end()) return &local->second;
        }
        const auto global = FGlobals.find(name);
        if (global == FGlobals.end()) return nullptr;
        // The program's Result at global slot 0 is hidden inside routines, so "Result" in a
        // procedure is not found and becomes a free name, while in a function it is the local that
        // routineDeclaration binds. A global declared after a routine is not yet in FGlobals while
        // that routine's body is parsed, so the body treats it as undeclared.
        const bool programResult = !global->second.ref.local && global->second.ref.slot == 0;
        return programResult && inRoutine() ? nullptr : &global->second;
    }

    // ---- expressions ----

    ExprPtr makeExpression(ExprKind kind, SourcePosition at) {
        auto expression = std::make_unique<Expr>();
        expression->kind = kind;
        expression->at = at;
        return expression;
    }

    // Sets the node's height from its children; a chain such as 1+1+1+... is as deep as it
    // is long and must stay within the nesting limit too.
    ExprPtr finish(ExprPtr node) {
        // Literal and Variable nodes never pass through here and keep the depth they were created
        // with.
        int depth = 0;
        for (const ExprPtr* child : {&node->left, &node->right})
            if (*child) depth = std::max(depth, (*child)->depth);
        for (const ExprPtr& argument : node->arguments) depth = std::max(depth, argument->depth);
        for (const SetElement& element : node->elements) {
            depth = std::max(depth, element.low->depth);
            if (element.high) depth = std::max(depth, element.high->depth);
        }
        // Example: for "a+b+c+d" the loop in simpleExpression builds three nested Binary nodes
        // without recursing, so NestingGuard sees no extra depth. Here each node adds one to its
        // left child's height, and a long enough chain throws "Expression too complex".
        node->depth = depth + 1;
        if (node->depth > kMaxNesting) throw ScriptCompileError(QStringLiteral("Expression too complex"), node->at);
        return node;
    }

    ExprPtr binary(BinaryOperator op, ExprPtr left, ExprPtr right, SourcePosition at) {
        auto node = makeExpression(ExprKind::Binary, at);
        node->op = op;
        node->left = std::move(left);
        node->right = std::move(right);
        return finish(std::move(node));
    }

    bool relationalOperator(BinaryOperator& op) const {
        if (current().kind != TokenKind::Symbol) return false;
        switch (current().symbol) {
            case Symbol::Equal: op = BinaryOperator::Equal; return true;
            case Symbol::NotEqual: op = BinaryOperator::NotEqual; return true;
            case Symbol::Less: op = BinaryOperator::Less; return true;
            case Symbol::LessOrEqual: op = BinaryOperator::LessOrEqual; return true;
            case Symbol::Greater: op = BinaryOperator::Greater; return true;
            case Symbol::GreaterOrEqual: op = BinaryOperator::GreaterOrEqual; return true;
            default: return false;
        }
    }

    bool addingOperator(BinaryOperator& op) const {
        if (isSymbol(Symbol::Plus))
            op = BinaryOperator::Add;
        else if (isSymbol(Symbol::Minus))
            op = BinaryOperator::Subtract;
        else if (isKeyword(Keyword::Or))
            op = BinaryOperator::Or;
        else if (isKeyword(Keyword::Xor))
            op = BinaryOperator::Xor;
        else
            return false;
        return true;
    }

    bool multiplyingOperator(BinaryOperator& op) const {
        if (isSymbol(Symbol::Star))
            op = BinaryOperator::Multiply;
        else if (isSymbol(Symbol::Slash))
            op = BinaryOperator::Divide;
        else if (isKeyword(Keyword::Div))
            op = BinaryOperator::IntDivide;
        else if (isKeyword(Keyword::Mod))
            op = BinaryOperator::Modulo;
        else if (isKeyword(Keyword::And))
            op = BinaryOperator::And;
        else if (isKeyword(Keyword::Shl))
            op = BinaryOperator::ShiftLeft;
        else if (isKeyword(Keyword::Shr))
            op = BinaryOperator::ShiftRight;
        else
            return false;
        return true;
    }

    // Precedence follows Pascal: relational operators and 'in' bind loosest, then + - or xor, then
    // * / div mod and shl shr, then unary operators. So "a = 1 and b = 2" reads as "a = (1 and b)
    // = 2", and comparisons joined by and/or need parentheses. Relational chains are
    // left-associative.
    ExprPtr expression() {
        ExprPtr left = simpleExpression();
        for (BinaryOperator op{};;) {
            const SourcePosition at = current().at;
            // In "x in [1, 3..5]" the right side must be a bracketed element list, not an
            // arbitrary expression.
            if (acceptKeyword(Keyword::In)) {
                left = inSet(std::move(left), at);
            } else if (relationalOperator(op)) {
                take();
                left = binary(op, std::move(left), simpleExpression(), at);
            } else {
                return left;
            }
        }
    }

    ExprPtr simpleExpression() {
        ExprPtr left = term();
        for (BinaryOperator op{}; addingOperator(op);) {
            const SourcePosition at = take().at;
            left = binary(op, std::move(left), term(), at);
        }
        return left;
    }

    ExprPtr term() {
        ExprPtr left = factor();
        for (BinaryOperator op{}; multiplyingOperator(op);) {
            const SourcePosition at = take().at;
            left = binary(op, std::move(left), factor(), at);
        }
        return left;
    }

    ExprPtr literal(ScriptValue value, SourcePosition at) {
        auto node = makeExpression(ExprKind::Literal, at);
        node->literal = std::move(value);
        return node;
    }

    // The operand is a single factor, so "-a * b" means "(-a) * b" and "not a and b" means "(not
    // a) and b".
    ExprPtr unary(ExprKind kind, SourcePosition at) {
        auto node = makeExpression(kind, at);
        node->left = factor();
        const ExprKind operand = node->left->kind;
        // A minus on a numeric literal is folded at parse time into one Literal, so "-5" is a
        // single literal, and any ScriptValueError from Negate is raised while parsing.
        if (kind == ExprKind::Negate && operand == ExprKind::Literal && node->left->literal.isNumber())
            return literal(script_operators::Negate(node->left->literal), at);
        return finish(std::move(node));
    }

    ExprPtr factor() {
        // This guard also catches deep parentheses: each "(" passes through expression back into
        // factor, which adds one level.
        NestingGuard guard(*this);
        ExprPtr node = primary();
        // Index suffixes chain: "a[i][j]" makes an Index node whose left operand is the Index node
        // for "a[i]".
        while (isSymbol(Symbol::LeftBracket)) {
            auto index = makeExpression(ExprKind::Index, take().at);
            index->left = std::move(node);
            index->right = expression();
            expectSymbol(Symbol::RightBracket, "']'");
            node = finish(std::move(index));
        }
        return node;
    }

    ExprPtr primary() {
        const Token& token = current();
        switch (token.kind) {
            case TokenKind::Literal: take(); return literal(token.literal, token.at);
            case TokenKind::Identifier: return designator();
            case TokenKind::Keyword:
                switch (token.keyword) {
                    case Keyword::True: take(); return literal(ScriptValue::Boolean(true), token.at);
                    case Keyword::False: take(); return literal(ScriptValue::Boolean(false), token.at);
                    case Keyword::Null: take(); return literal(ScriptValue(), token.at);
                    case Keyword::Not: take(); return unary(ExprKind::Not, token.at);
                    default: break;
                }
                break;
            case TokenKind::Symbol:
                switch (token.symbol) {
                    case Symbol::Minus: take(); return unary(ExprKind::Negate, token.at);
                    // A unary plus is dropped, and its operand is returned unchanged.
                    case Symbol::Plus: take(); return factor();
                    case Symbol::LeftParen: {
                        take();
                        ExprPtr inner = expression();
                        expectSymbol(Symbol::RightParen, "')'");
                        // Parentheses leave no node of their own; grouping lives only in the shape
                        // of the tree.
                        return inner;
                    }
                    case Symbol::LeftBracket: return setLiteral();
                    default: break;
                }
                break;
            case TokenKind::EndOfText: break;
        }
        expected(QStringLiteral("Expression"));
    }

    ExprPtr designator() {
        const Token& name = take();
        const Declared* declared = findVariable(name.text);
        // A name followed by '(' is a call and may not be a variable in scope. A bare undeclared
        // name is recorded as a pending value, and declared names become Variable nodes directly,
        // read-only when declared const.
        if (isSymbol(Symbol::LeftParen)) {
            if (declared != nullptr)
                throw ScriptCompileError(QStringLiteral("'%1' is not a function").arg(name.text), name.at);
            return pending(name, argumentList(), true);
        }
        if (declared == nullptr) return pending(name, {}, false);
        auto node = makeExpression(ExprKind::Variable, name.at);
        node->variable = declared->ref;
        node->readOnly = declared->constant;
        return node;
    }

    std::vector<ExprPtr> argumentList() {
        expectSymbol(Symbol::LeftParen, "'('");
        std::vector<ExprPtr> arguments;
        if (!isSymbol(Symbol::RightParen)) {
            do {
                arguments.push_back(expression());
            } while (acceptSymbol(Symbol::Comma));
        }
        expectSymbol(Symbol::RightParen, "')'");
        return arguments;
    }

    // The node is finished before its address is stored. It stays a Call unless resolution turns
    // it into a FreeValue.
    ExprPtr pending(const Token& name, std::vector<ExprPtr> arguments, bool asCall) {
        auto node = makeExpression(ExprKind::Call, name.at);
        node->arguments = std::move(arguments);
        node = finish(std::move(node));
        FPending.push_back(PendingName{node.get(), name.text, asCall});
        return node;
    }

    SetElement setElement() {
        SetElement element;
        element.low = expression();
        if (acceptSymbol(Symbol::DotDot)) element.high = expression();
        return element;
    }

    std::vector<SetElement> setElements() {
        expectSymbol(Symbol::LeftBracket, "'['");
        std::vector<SetElement> elements;
        if (!isSymbol(Symbol::RightBracket)) {
            do {
                elements.push_back(setElement());
            } while (acceptSymbol(Symbol::Comma));
        }
        expectSymbol(Symbol::RightBracket, "']'");
        return elements;
    }

    ExprPtr setLiteral() {
        auto node = makeExpression(ExprKind::SetLiteral, current().at);
        node->elements = setElements();
        return finish(std::move(node));
    }

    ExprPtr inSet(ExprPtr left, SourcePosition at) {
        auto node = makeExpression(ExprKind::InSet, at);
        node->left = std::move(left);
        node->elements = setElements();
        return finish(std::move(node));
    }

    // ---- names resolved after the whole text is read ----

    int freeName(const QString& name, SourcePosition at) {
        // Each distinct name gets one FreeName entry, positioned at the first place it was met;
        // later uses reuse that index.
        const auto found = FFreeNames.find(name);
        if (found != FFreeNames.end()) return found->second;
        const int index = static_cast<int>(FProgram->freeNames.size());
        FProgram->freeNames.push_back(FreeName{name, at, false, std::nullopt, {}});
        FFreeNames.emplace(name, index);
        return index;
    }

    void resolvePendingNames() {
        // Routines win: a pending name that matches any routine, even one declared after the use,
        // becomes a call to it with its arguments checked, with or without parentheses. Other
        // names become free names; calls are collected on the entry, while bare values turn the
        // node into a FreeValue and mark the name as used as a value.
        for (const PendingName& name : FPending) {
            Expr& node = *name.node;
            const auto routine = FRoutines.find(name.name);
            if (routine != FRoutines.end()) {
                node.routine = routine->second;
                checkRoutineArguments(node, FProgram->routines[static_cast<size_t>(routine->second)]);
                continue;
            }
            node.freeName = freeName(name.name, node.at);
            FreeName& free = FProgram->freeNames[static_cast<size_t>(node.freeName)];
            if (name.asCall) {
                free.calls.push_back(&node);
            } else {
                node.kind = ExprKind::FreeValue;
                free.usedAsValue = true;
            }
        }
    }

    // Passes the routine's required-parameter count and, for each parameter, its by-reference flag
    // on to CheckArguments.
    static void checkRoutineArguments(const Expr& call, const Routine& routine) {
        std::vector<bool> byReference;
        for (const Parameter& parameter : routine.parameters) byReference.push_back(parameter.byReference);
        CheckArguments(call, routine.name, routine.requiredCount, byReference);
    }

    std::vector<Token> FTokens;
    // Index of the current token in FTokens.
    size_t FAt = 0;
    // Filled during parsing and returned as const by program().
    std::shared_ptr<ScriptProgram> FProgram = std::make_shared<ScriptProgram>();
    NameMap<Declared> FGlobals;
    // Cleared after each routine, so it is empty at program level.
    NameMap<Declared> FLocals;
    // Maps a routine name to its index in FProgram->routines.
    NameMap<int> FRoutines;
    // Maps a free name to its index in FProgram->freeNames, so each name is listed once.
    NameMap<int> FFreeNames;
    // Filled while parsing and consumed by resolvePendingNames.
    std::vector<PendingName> FPending;
    // Index of the routine being parsed, or -1 at program level.
    int FRoutine = -1;
    // Current depth of statement and factor nesting, maintained by NestingGuard.
    int FNesting = 0;
    // Number of loop bodies enclosing the current position.
    int FLoops = 0;
};

}  // namespace

// Each call uses a fresh Parser; any compile error propagates as a ScriptCompileError positioned
// at the offending token.
std::shared_ptr<const ScriptProgram> ParseScript(const QString& source) { return Parser(source).program(); }

// Takes a parameter text with no surrounding parentheses; no routine is created, and the parsed
// parameters are returned directly.
std::vector<Parameter> ParseParameterDefinition(const QString& definition) {
    return Parser(definition).parameterDefinition();
}
