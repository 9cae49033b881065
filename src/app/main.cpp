#include <QApplication>
#include <string>
#include <vector>

#include "app/AppIcon.h"
#include "app/MainForm.h"
#include "app/StartupLocale.h"
#include "platform/ProgramArguments.h"
#include "platform/ProgramDir.h"

int main(int argc, char* argv[]) {
    // Publisher mode counts the arguments as given (as UTF-8 text), before Qt takes out the ones it knows.
    std::vector<std::string> arguments = korvel::platform::ProgramArguments(argc, argv);
    arguments.erase(arguments.begin());

    korvel::ApplySerbianLatinLocale();
    korvel::ApplyUserInterfaceLanguage();
    QApplication application(argc, argv);
    QApplication::setWindowIcon(korvel::ApplicationIcon());

    korvel::TMainForm form(arguments, korvel::platform::ProgramDir());
    form.show();
    return QApplication::exec();
}
