// What may be said of a shared database's connection string: never its password, wherever in
// the string it stands, and a string that hides another in its dbname is refused when saved.
#include <gtest/gtest.h>

#include "StoreChoice.h"

using namespace tovi;

TEST(StoreChoice, PasswordsAreMaskedInEveryPositionAndDescriptionsNameOnlyThePlace) {
    struct Case {
        std::string Conninfo, Secret;
    };
    const Case cases[] = {
        {"host=db.example user=tovi password=s3cr3t dbname=tovi", "s3cr3t"},
        {"host=db.example password = 'two words\\' here' dbname=tovi", "two words' here"},
        {"postgresql://tovi:pa55word@db.example:5432/tovi", "pa55word"},
        {"postgresql://tovi:p%40ss@db.example/tovi", "p@ss"},
        {"postgresql://db.example/tovi?user=tovi&password=q1w2e3&sslmode=require", "q1w2e3"},
        {"host=other dbname=postgresql://tovi:hidden1@db.example/tovi", "hidden1"},
        {"dbname='host=db.example dbname=tovi password=hidden2'", "hidden2"},
    };
    for (const Case& c : cases) {
        // As a driver's error might quote it: the string whole, and the password alone.
        const std::string text = "could not connect (" + c.Conninfo + "): database \"" + c.Conninfo +
                                 "\" does not exist; password " + c.Secret + " refused";
        const std::string masked = WithoutPasswords(text, c.Conninfo);
        EXPECT_EQ(masked.find(c.Secret), std::string::npos) << masked;
        EXPECT_NE(masked.find("********"), std::string::npos) << masked;
        EXPECT_NE(masked.find("db.example"), std::string::npos) << "the place stays: " << masked;
        const std::string description = StoreDescription(c.Conninfo);
        EXPECT_EQ(description.find(c.Secret), std::string::npos) << description;
        EXPECT_EQ(description.find("//"), std::string::npos) << description;
        EXPECT_NE(description.find("db.example"), std::string::npos) << description;
    }
    EXPECT_EQ(WithoutPasswords("connection refused", "host=db password=x1"), "connection refused");
    EXPECT_EQ(StoreDescription("host=other dbname=postgresql://tovi:hidden1@db.example:6543/league"),
              "the shared database league at db.example port 6543");
}

TEST(StoreChoice, AStringHidingAnotherInItsDbnameIsRefusedWhenSaved) {
    for (const std::string hidden :
         {"host=other dbname=postgresql://tovi:pw@db.example/tovi", "dbname='host=db.example password=pw'"}) {
        EXPECT_NE(ConninfoProblem(hidden, true), "") << hidden;
        EXPECT_EQ(ConninfoProblem(hidden, true).find("pw"), std::string::npos);
        EXPECT_EQ(ConninfoProblem(hidden), "") << "one saved earlier still opens";
    }
    EXPECT_EQ(ConninfoProblem("host=db.example dbname=tovi user=tovi password=pw", true), "");
    EXPECT_EQ(ConninfoProblem("postgresql://tovi:pw@db.example/tovi", true), "");
}
