// Command shell: commands and variables are list nodes in the shell's
// arena; the texts of commands are referenced, those of variables copied.
#include "zos/zos_shell.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "zos/zos_cbuf.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_dump.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"

namespace {

struct Cmd {
    Cmd *next;
    const char *name;
    const char *desc;
    const char *usage;
    PFN_ZSHCMD fn;
};

struct Var {
    Var *next;
    char *name;
    char *value; // null: no value
};

struct Hist {
    Hist *next;
    Hist *prev;
    char *line;
};

void logErr(const char *text)
{
    Zos_LogNameStr("ZSH", ZOS_LOG_LEVEL_ERROR, 0, "%s", text);
}

bool same(const char *a, const char *b)
{
    return a && b && *a && strcmp(a, b) == 0;
}

char *copyText(ST_ZOS_CBUF *cb, const char *s)
{
    size_t n = strlen(s);
    auto *p = static_cast<char *>(Zos_CbufAlloc(cb, n + 1));
    if (p)
        memcpy(p, s, n + 1);
    return p;
}

ST_ZSH_ENV *readyEnv()
{
    ST_ZSH_ENV *e = Zsh_EnvLocate(0);
    return e && e->iInitCount ? e : nullptr;
}

Cmd *findCmd(ST_ZSH_ENV *e, const char *name)
{
    for (auto *c = reinterpret_cast<Cmd *>(e->stCmdList.pstFirst); c; c = c->next)
        if (same(name, c->name))
            return c;
    return nullptr;
}

Var *findVar(ST_ZSH_ENV *e, const char *name)
{
    for (auto *v = reinterpret_cast<Var *>(e->stVarList.pstFirst); v; v = v->next)
        if (same(name, v->name))
            return v;
    return nullptr;
}

// Every '/' and '%' doubled.
std::string Zsh_EvarFormatStr(const char *s)
{
    std::string out;
    for (; s && *s; ++s) {
        out += *s;
        if (*s == '/' || *s == '%')
            out += *s;
    }
    return out;
}

void printText(const std::string &s)
{
    Zos_Printf("%s", s.c_str());
}

uint32_t Zsh_CmdHelp(uint32_t argc, const char **argv)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e)
        return 1;
    if (argc < 2 || !argv[1] || !*argv[1]) {
        Zos_Printf("Command         Description\r\n");
        Zos_Printf("-------         ----------------------------\r\n");
        for (auto *c = reinterpret_cast<Cmd *>(e->stCmdList.pstFirst); c; c = c->next)
            Zos_Printf("%-12s    %s\r\n", c->name, c->desc);
        return 0;
    }
    Cmd *c = findCmd(e, argv[1]);
    if (!c) {
        Zos_Printf("No command named %s.\r\n", argv[1]);
        return 0;
    }
    Zos_Printf("%s: %s\r\n", c->name, c->usage ? c->usage : c->name);
    Zos_Printf("    %s\r\n", c->desc);
    return 0;
}

uint32_t Zsh_CmdHistory(uint32_t, const char **)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e)
        return 1;
    Zos_Printf("-----------------------------------\r\n");
    int i = 0;
    for (auto *h = reinterpret_cast<Hist *>(e->stHistory.pstFirst); h; h = h->next)
        Zos_Printf("%-6d  %s\r\n", i++, h->line);
    Zos_Printf("-----------------------------------\r\n");
    return 0;
}

uint32_t Zsh_CmdEnv(uint32_t, const char **)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e)
        return 1;
    Zos_MutexLock(&e->stVarMutex);
    for (auto *v = reinterpret_cast<Var *>(e->stVarList.pstFirst); v; v = v->next)
        printText(Zsh_EvarFormatStr(v->name) + "=" + Zsh_EvarFormatStr(v->value) + "\r\n");
    Zos_MutexUnlock(&e->stVarMutex);
    Zos_Printf("\r\n");
    return 0;
}

uint32_t Zsh_CmdEcho(uint32_t argc, const char **argv)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e || argc != 2)
        return 1;
    Zos_MutexLock(&e->stVarMutex);
    Var *v = findVar(e, argv[1]);
    std::string shown = v ? Zsh_EvarFormatStr(v->value) : Zsh_EvarFormatStr(argv[1]);
    Zos_MutexUnlock(&e->stVarMutex);
    printText(shown + "\r\n");
    Zos_Printf("\r\n");
    return 0;
}

uint32_t Zsh_CmdExport(uint32_t argc, const char **argv)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e || argc < 2 || argc > 3 || !argv[1] || !*argv[1])
        return 1;
    const char *value = argc == 3 ? argv[2] : nullptr;
    Zos_MutexLock(&e->stVarMutex);
    uint32_t rc = 1;
    char *copy = value ? copyText(e->pstCbuf, value) : nullptr;
    if (!value || copy) {
        Var *v = findVar(e, argv[1]);
        if (v) {
            v->value = copy; // the old copy stays in the arena until the shell goes
            rc = 0;
        } else if ((v = static_cast<Var *>(Zos_CbufAllocClrd(e->pstCbuf, sizeof(Var)))) &&
                   (v->name = copyText(e->pstCbuf, argv[1]))) {
            v->value = copy;
            rc = Zos_SlistInsert(&e->stVarList, e->stVarList.pstLast, v);
        }
    }
    Zos_MutexUnlock(&e->stVarMutex);
    return rc;
}

uint32_t Zsh_CmdUnset(uint32_t argc, const char **argv)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e || argc != 2)
        return 1;
    Zos_MutexLock(&e->stVarMutex);
    if (Var *v = findVar(e, argv[1]))
        Zos_SlistRemove(&e->stVarList, v);
    Zos_MutexUnlock(&e->stVarMutex);
    Zos_Printf("\r\n");
    return 0;
}

uint32_t Zsh_CmdLp(uint32_t argc, const char **argv)
{
    if (argc != 2)
        return 1;
    if (strcasecmp(argv[1], "on") == 0)
        return Zos_LogSetPrint(Zos_LogGetZosId(), 1);
    if (strcasecmp(argv[1], "off") == 0)
        return Zos_LogSetPrint(Zos_LogGetZosId(), 0);
    return 1;
}

uint32_t Zsh_CmdPp(uint32_t argc, const char **argv)
{
    if (argc != 2)
        return 1;
    if (strcmp(argv[1], "on") == 0)
        return Zos_PrintOpen();
    if (strcmp(argv[1], "off") == 0)
        return Zos_PrintClose();
    return 1;
}

template <uint32_t (*F)(void)>
uint32_t noArgs(uint32_t, const char **)
{
    return F();
}

struct Builtin {
    const char *name;
    const char *desc;
    const char *usage;
    PFN_ZSHCMD fn;
};

const Builtin kBuiltins[] = {
    {"help", "display helpful information about builtin commands", "help [NAME]", Zsh_CmdHelp},
    {"history", "display command history", nullptr, Zsh_CmdHistory},
    {"exit", "exit system", nullptr, nullptr},
    {"env", "display all environment variables", nullptr, Zsh_CmdEnv},
    {"echo", "display a line of text or an environment variable", "echo [STRING]", Zsh_CmdEcho},
    {"export", "set an environment variable", "export [NAME] [VALUE]]", Zsh_CmdExport},
    {"unset", "remove an environment variable", "unset [NAME]", Zsh_CmdUnset},
    {"df", "display dbuf pool statistics", nullptr, noArgs<Zos_DbufDbgShow>},
    {"dm", "display dbuf dump statistics", nullptr, noArgs<Zos_DbufDumpDbgShow>},
    {"du", "display dump statistics", nullptr, noArgs<Zos_DumpDbgShow>},
    {"ll", "set log level", "ll <LOG NAME> <ERROR|INFO|WARN|DEBUG|FATAL|ALL> <ON|OFF>", Zos_LogDbgSetLevel},
    {"lp", "set log print", "lp <ON|OFF>", Zsh_CmdLp},
    {"mm", "display mem pool statistics", nullptr, noArgs<Zos_MemDbgShow>},
    {"pmm", "display pmem pool statistics", nullptr, noArgs<Zos_PMemDbgShow>},
    {"pp", "set printf print", "pp <ON|OFF>", Zsh_CmdPp},
    {"mp", "display print pool statistics", nullptr, noArgs<Zos_PrintDbgShow>},
    {"tk", "display task statistics", nullptr, noArgs<Zos_TaskDbgShow>},
};

// Splits at blanks and tabs; a word in double quotes may hold blanks.
std::vector<std::string> words(const char *line)
{
    std::vector<std::string> out;
    const char *p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (!*p)
            break;
        std::string w;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"')
                w += *p++;
            if (*p == '"')
                ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                w += *p++;
        }
        out.push_back(w);
    }
    return out;
}

} // namespace

extern "C" {

ST_ZSH_ENV *Zsh_EnvLocate(uint32_t bCreate)
{
    void *p = nullptr;
    if (Zos_SysEnvLocate(ZOS_SYS_ID_ZSH, &p) == 0 && p)
        return static_cast<ST_ZSH_ENV *>(p);
    if (!bCreate)
        return nullptr;
    if (Zos_SysEnvLocateNew(ZOS_SYS_ID_ZSH, &p) == 0 && p)
        return static_cast<ST_ZSH_ENV *>(p);
    if (Zos_SysEnvAttach(ZOS_SYS_ID_ZSH, sizeof(ST_ZSH_ENV), &p) != 0 || !p) {
        logErr("zsh attach enviroment.");
        return nullptr;
    }
    static_cast<ST_ZSH_ENV *>(p)->iOptIndex = 1;
    return static_cast<ST_ZSH_ENV *>(p);
}

uint32_t Zsh_Init(void)
{
    ST_ZSH_ENV *e = Zsh_EnvLocate(1);
    if (!e)
        return 1;
    if (e->iInitCount)
        return 0;
    e->pstCbuf = Zos_CbufCreate(64);
    if (!e->pstCbuf)
        return 1;
    Zos_SlistCreate(&e->stCmdList, ZOS_LIST_UNLIMITED);
    Zos_DlistCreate(&e->stHistory, ZOS_LIST_UNLIMITED);
    Zos_SlistCreate(&e->stVarList, ZOS_LIST_UNLIMITED);
    e->iOptIndex = 1;
    e->iInitCount = 1;
    for (const Builtin &b : kBuiltins)
        Zsh_CmdAddX(b.name, b.desc, b.usage, b.fn);
    if (Zos_MutexCreate(&e->stVarMutex) != 0)
        logErr("EnvInit create mutex.");
    else
        e->bVarMutex = 1;
    return 0;
}

void Zsh_Destroy(void)
{
    ST_ZSH_ENV *e = Zsh_EnvLocate(0);
    if (!e)
        return;
    if (e->bVarMutex)
        Zos_MutexDelete(&e->stVarMutex);
    if (e->pstCbuf)
        Zos_CbufDelete(e->pstCbuf);
    Zos_SysEnvDetach(ZOS_SYS_ID_ZSH);
}

uint32_t Zsh_CmdAddX(const char *pcName, const char *pcDesc, const char *pcUsage, PFN_ZSHCMD pfnCmd)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e || !pcName || !*pcName)
        return 1;
    if (findCmd(e, pcName))
        return 0;
    auto *c = static_cast<Cmd *>(Zos_CbufAllocClrd(e->pstCbuf, sizeof(Cmd)));
    if (!c) {
        Zos_Printf("CmdAdd alloc data fail.\r\n");
        return 1;
    }
    c->name = pcName;
    c->desc = pcDesc ? pcDesc : "";
    c->usage = pcUsage;
    c->fn = pfnCmd;
    return Zos_SlistInsert(&e->stCmdList, e->stCmdList.pstLast, c);
}

void Zsh_CmdResetOpt(void)
{
    if (ST_ZSH_ENV *e = Zsh_EnvLocate(0))
        e->iOptIndex = 1;
}

int32_t Zsh_CmdGetOpt(uint32_t iArgc, const char **ppcArgv, const char *pcOpts, const char **ppcOptArg)
{
    ST_ZSH_ENV *e = Zsh_EnvLocate(0);
    if (ppcOptArg)
        *ppcOptArg = nullptr;
    if (!e || !ppcArgv || !pcOpts || e->iOptIndex >= iArgc)
        return -1;
    const char *arg = ppcArgv[e->iOptIndex++];
    if (!arg || arg[0] != '-' || !arg[1]) {
        if (ppcOptArg)
            *ppcOptArg = arg;
        return '?';
    }
    const char *spec = arg[1] != ':' ? strchr(pcOpts, arg[1]) : nullptr;
    if (!spec) {
        if (ppcOptArg)
            *ppcOptArg = arg;
        return '?';
    }
    bool required = spec[1] == ':' && spec[2] != ':';
    bool optional = spec[1] == ':' && spec[2] == ':';
    const char *rest = arg + 2;
    if (!required && !optional) {
        if (*rest)
            return '?';
    } else if (*rest) {
        if (ppcOptArg)
            *ppcOptArg = rest;
    } else if (required) {
        if (e->iOptIndex >= iArgc)
            return '?';
        if (ppcOptArg)
            *ppcOptArg = ppcArgv[e->iOptIndex];
        e->iOptIndex++;
    }
    return arg[1];
}

uint32_t Zsh_RunLine(const char *pcLine)
{
    ST_ZSH_ENV *e = readyEnv();
    if (!e || !pcLine)
        return 1;
    std::vector<std::string> w = words(pcLine);
    if (w.empty())
        return 0;
    auto *h = static_cast<Hist *>(Zos_CbufAllocClrd(e->pstCbuf, sizeof(Hist)));
    if (h && (h->line = copyText(e->pstCbuf, pcLine)))
        Zos_DlistInsert(&e->stHistory, e->stHistory.pstLast, h);
    Cmd *c = findCmd(e, w[0].c_str());
    if (!c) {
        Zos_Printf("%s: command not found.\r\n", w[0].c_str());
        return 1;
    }
    if (!c->fn)
        return 0;
    std::vector<const char *> argv;
    for (auto &s : w)
        argv.push_back(s.c_str());
    argv.push_back(nullptr);
    e->iOptIndex = 1;
    return c->fn(static_cast<uint32_t>(w.size()), argv.data());
}

uint32_t Zsh_Run(void)
{
    if (Zsh_Init() != 0)
        return 1;
    ST_ZSH_ENV *e = readyEnv();
    Zos_Printf("Wexo OS layer shell. Type help for the commands.");
    Zos_Printf("\r\n");
    for (;;) {
        Zos_Printf("zsh>");
        if (!fgets(e->acLine, sizeof e->acLine, stdin))
            break;
        e->acLine[strcspn(e->acLine, "\r\n")] = '\0';
        std::vector<std::string> w = words(e->acLine);
        if (!w.empty() && w[0] == "exit") {
            Zsh_RunLine(e->acLine);
            break;
        }
        Zsh_RunLine(e->acLine);
    }
    return 0;
}

} // extern "C"
