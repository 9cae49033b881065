#include <QApplication>
#include <string>
#include <vector>

#include "app/AppIcon.h"
#include "app/MainForm.h"
#include "app/StartupLocale.h"
#include "platform/ProgramDir.h"

int main(int argc, char* argv[]) {
    // Publisher mode counts the arguments as given, before Qt takes out the ones it knows.
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    korvel::ApplySerbianLatinLocale();
    korvel::ApplyUserInterfaceLanguage();
    QApplication application(argc, argv);
    QApplication::setWindowIcon(korvel::ApplicationIcon());

    korvel::TMainForm form(arguments, korvel::platform::ProgramDir());
    form.show();
    return QApplication::exec();
}
