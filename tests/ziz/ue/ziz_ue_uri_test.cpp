// wexo:sanitize
// User URIs: a table of texts against a Python model written from the grammar
// (tests/ziz/ue/user_uri_model.py): the parse, the four validators and the id type; the forms
// under the account's realm, type names both ways and the user-defined type.
#include <string>
#include <vector>

#include "tests/ziz/prof_fixture.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_uri_impl.h"
#include "zos/zos_mem.h"

namespace ziz_ue_uri_test {

using wexo::test::ProfTest;

// Each text goes to the model as one line and is matched to its answer by position, so an entry
// must not contain a line break. A new entry needs no expected value here, since the model
// supplies it.
const char *const kTexts[] = {
    // bare uids
    "0_1", "0_0", "1_2_3", "12_345", "007_9", "_1", "1_", "1__2", "a_1", "1_0", "10_10", "1_9x",
    // uid in brackets
    "[uid:0_1]", "[uid:12_34]", "[uid:1_0]", "[uid:12_34@wexo.test]", "[uid:1_2_3]", "[uid:]", "[uid:123456]",
    // phone
    "[phone:13800138000@wexo.test]", "[phone:+8613800138000@wexo.test]", "[phone:12@wexo.test]",
    "[phone:1+2@wexo.test]", "[phone:@wexo.test]", "[phone:138@wexo]", "[phone:138@]", "[phone:138]",
    "[phon:12@wexo.test]", "[Phone:12@wexo.test]",
    // e-mail: the id keeps its at-sign
    "[email:a@b.c@wexo.test]", "[email:ab.c@wexo.test]", "[email:a@bc@wexo.test]", "[email:a@b@c.d@wexo.test]",
    "[email:@b.c@wexo.test]",
    // user names
    "[username:alice@wexo.test]", "[username:_alice@wexo.test]", "[username:+al@wexo.test]",
    "[username:-al@wexo.test]", "[username:.al@wexo.test]", "[username:a b@wexo.test]",
    "[username:@wexo.test]",
    "[username:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@wexo.test]",
    "[username:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@wexo.test]",
    // other types, the empty type
    "[wechat:@wexo.test]", "[udid:anything at all@wexo.test]", "[:x@wexo.test]", "[qq:1@a.b]", "[google:g@a.b]",
    "[ephone:x:y@wexo.test]",
    // framing
    "", "[", "[]", "[a:b@c.d", "a:b@c.d]", "[ab@cd.ef]", " [qq:1@a.b]", "[qq:1@a.b] ", "[qq:1@a.b]x",
    "[qq:1@ab]", "[qq:1@.]", "[qq:1@a.b]]", "[[qq:1@a.b]", "x", "13800138000", "a@b.c",
};

// Only the quote and the backslash are escaped, which is enough for the texts of the table. A
// control character would pass through as it is.
std::string quote(const char *s)
{
    std::string out = "\"";
    for (const char *p = s; *p; ++p) {
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out + "\"";
}

std::string b(int v) { return v ? "true" : "false"; }

// What the code gives, in the model's line form.
std::string ours(const char *s)
{
    std::string parse = "null";
    UserUriParts *p = nullptr;
    // Zero means parsed, and the parts then belong to the caller. The three strings are copied
    // into the line before the one Zos_Free that releases them; on a refusal the line keeps
    // "null".
    if (Ziz_UserParseUri(s, &p) == 0) {
        parse = "[" + quote(p->type) + ", " + quote(p->id) + ", " + quote(p->realm) + "]";
        Zos_Free(p);
    }
    const unsigned n = unsigned(strlen(s));
    return "[" + parse + ", " + b(Ziz_UserIsValidUidInternal(s, n)) + ", " + b(Ziz_UserIsValidPhone(s, n)) + ", " +
           b(Ziz_UserIsValidEmail(s, n)) + ", " + b(Ziz_UserIsValidUserName(s, n)) + ", " +
           std::to_string(Ziz_UserGetIdType(s)) + "]";
}

class ZizUeUri : public ProfTest {
protected:
    // The settings calls in the tests need a selected user, so this runs first. A failed ASSERT
    // here leaves only this helper, and the calling test goes on.
    void open()
    {
        ASSERT_EQ(Ziz_ProfInit(profiles_.c_str()), 0u);
        ASSERT_EQ(Ziz_ProfCreateUser("alice"), 0);
        ASSERT_EQ(Ziz_ProfSelectUser("alice"), 0);
    }
    // Null becomes "(null)", so a refusal and an empty result compare as different: the id of a
    // wechat URI without one is "", that of a refused phone is "(null)".
    static std::string text(const char *s) { return s ? s : "(null)"; }
};

TEST_F(ZizUeUri, TableAgainstTheGrammarModel)
{
    std::string input;
    for (const char *t : kTexts)
        input += quote(t) + "\n";
    auto r = wexo::test::runOracle(
        "/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/ziz/ue/user_uri_model.py"),
        input);
    ASSERT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    // A line counts only with its line break. The size check that follows must hold before
    // lines[i] can be paired with kTexts[i].
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), std::size(kTexts));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(kTexts[i]);
        EXPECT_EQ(ours(kTexts[i]), lines[i]);
        // The model's line starts with "[null" when the text does not parse, so a URI is valid
        // exactly when a parse exists. The four validators' answers later in the line play no
        // part.
        EXPECT_EQ(Ziz_UserIsValidUri(kTexts[i]), lines[i].compare(0, 5, "[null") != 0 ? 1 : 0);
    }
    // A few the model and the code must both get right.
    EXPECT_EQ(ours("0_1"), "[[\"uid\", \"0_1\", \"\"], true, false, false, true, 4]");
    // The 38 characters stop inside the word "false": they cover the three parts and the first
    // validator's answer, and leave the rest to the table.
    EXPECT_EQ(ours("[email:a@b.c@wexo.test]").substr(0, 38), "[[\"email\", \"a@b.c\", \"wexo.test\"], fals");
    EXPECT_EQ(Ziz_UserIsValidUid(nullptr), 0);
    EXPECT_EQ(Ziz_UserParseUri(nullptr, nullptr), 1);
    EXPECT_EQ(Ziz_UserParseUriX("x"), nullptr);
}

TEST_F(ZizUeUri, GettersAndTypeNames)
{
    open();
    EXPECT_EQ(text(Ziz_UserGetId("[email:a@b.c@wexo.test]")), "a@b.c");
    EXPECT_EQ(text(Ziz_UserGetIdInner("12_34")), "12_34");
    EXPECT_EQ(text(Ziz_UserGetId("[wechat:@wexo.test]")), "");
    EXPECT_EQ(Ziz_UserGetId("[phone:12@wexo.test]"), nullptr);
    EXPECT_EQ(text(Ziz_UserGetRealm("[qq:1@a.b]")), "a.b");
    EXPECT_EQ(text(Ziz_UserGetRealm("12_34")), "");
    // A well-formed URI whose type name is not in the list gives 17, while a text that is no URI
    // gives -1.
    EXPECT_EQ(Ziz_UserGetIdType("[udid:x@a.b]"), 17);
    EXPECT_EQ(Ziz_UserGetIdType("[ephone:x@a.b]"), 16);
    EXPECT_EQ(Ziz_UserGetIdType("nope"), -1);
    EXPECT_EQ(text(Ziz_UserGetIdTypeX("[alipay:x@a.b]")), "alipay");
    // Type 17 has a name only once one is set in the settings, so the number is known here but the
    // name is null.
    EXPECT_EQ(Ziz_UserGetIdTypeX("[udid:x@a.b]"), nullptr);
    EXPECT_EQ(text(Ziz_UserGetIdTypeX("1_2")), "uid");
    const char *names[] = {"phone", "email", "username", "uid",    "facebook", "twitter", "snapchat", "instagram",
                           "weibo", "wechat", "qq",      "app",    "google",   "huawei",  "alipay",   "ephone"};
    // Type numbers start at 1 and the array at 0: type 4 is names[3], "uid".
    for (int t = 1; t <= 16; ++t) {
        EXPECT_EQ(Ziz_UserTypeS2t(names[t - 1]), t);
        EXPECT_EQ(text(Ziz_UserTypeT2s(t)), names[t - 1]);
    }
    // Names are compared whole and with their case; what does not match falls to 17 and is not
    // reported as an error.
    EXPECT_EQ(Ziz_UserTypeS2t("Phone"), 17);
    EXPECT_EQ(Ziz_UserTypeS2t("phon"), 17);
    EXPECT_EQ(Ziz_UserTypeS2t(""), 17);
    EXPECT_EQ(Ziz_UserTypeT2s(0), nullptr);
    EXPECT_EQ(Ziz_UserTypeT2s(18), nullptr);
    EXPECT_EQ(Ziz_UserTypeT2s(17), nullptr); // none set
    ASSERT_EQ(Ziz_UeDbSetIdTypeX("udid"), 0);
    EXPECT_EQ(text(Ziz_UserTypeT2s(17)), "udid");
}

TEST_F(ZizUeUri, FormsUnderTheRealm)
{
    open();
    // No realm yet: refused after the id checks.
    EXPECT_EQ(Ziz_UserFormUri(3, "alice"), nullptr);
    EXPECT_EQ(Ziz_UserFormUriX("udid", "x"), nullptr);
    // From here on the realm in the settings is what each formed URI carries after its last
    // at-sign.
    ASSERT_EQ(Ziz_UeDbSetRealm("wexo.test"), 0);
    struct {
        int type;
        const char *id;
        const char *uri; // null: refused
    } cases[] = {
        {1, "13800138000", "[phone:13800138000@wexo.test]"},
        {1, "12", nullptr},
        {2, "a@b.c", "[email:a@b.c@wexo.test]"},
        {2, "ab.c", nullptr},
        {3, "alice", "[username:alice@wexo.test]"},
        {3, "-alice", nullptr},
        {4, "12_0", nullptr},
        {5, "any id at all", "[facebook:any id at all@wexo.test]"},
        {16, "x", "[ephone:x@wexo.test]"},
        {17, "x", nullptr}, // no user-defined type
        {0, "x", nullptr},
        {18, "x", nullptr},
        {3, "", nullptr},
        {3, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + text(c.id));
        EXPECT_EQ(text(Ziz_UserFormUri(c.type, c.id)), text(c.uri));
    }
    const char *uid = "100645_7";
    // EXPECT_EQ on two char pointers compares the addresses. Type 4 hands back the argument
    // itself, without brackets or realm, whereas the form by the name "uid" below builds a new
    // text with both.
    EXPECT_EQ(Ziz_UserFormUri(4, uid), uid); // the caller's pointer
    ASSERT_EQ(Ziz_UeDbSetIdTypeX("udid"), 0);
    EXPECT_EQ(text(Ziz_UserFormUri(17, "dev-1")), "[udid:dev-1@wexo.test]");

    EXPECT_EQ(text(Ziz_UserFormUriX("uid", "1_2")), "[uid:1_2@wexo.test]");
    // By name a phone id goes unchecked, though type 1 refuses "12" above. The user name keeps its
    // rule on this path too, as the next line shows.
    EXPECT_EQ(text(Ziz_UserFormUriX("phone", "no rule here")), "[phone:no rule here@wexo.test]");
    EXPECT_EQ(Ziz_UserFormUriX("username", "-x"), nullptr);
    EXPECT_EQ(Ziz_UserFormUriX("", "x"), nullptr);
    EXPECT_EQ(Ziz_UserFormUriX(nullptr, "x"), nullptr);
    EXPECT_EQ(Ziz_UserFormUriXInner("qq", ""), nullptr);
    // What is formed parses back.
    const char *uri = Ziz_UserFormUri(2, "a@b.c");
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(text(Ziz_UserGetId(uri)), "a@b.c");
    EXPECT_EQ(text(Ziz_UserGetRealm(uri)), "wexo.test");
}

} // namespace ziz_ue_uri_test
