/*
 * Holds the window's wording in three constant tables and picks one by language tag. A text is
 * known by its position alone, so the tables must keep the same order: position 21, counted from
 * 0, is "Try again" in all of them. The lookup returns references to these tables, which live as
 * long as the program.
 */
#include "launcher/InstallationView/InstallationTexts.h"

namespace murmurquill::launcher {

namespace {

// Sets the order the other tables follow. An entry too many does not compile, but a missing one
// does: the later texts move up one place and the last becomes empty. Position 16 quotes the
// button caption at position 24, "Open Murmur Quill", so the two must change together.
constexpr InstallationTexts english = {
    u"Murmur Quill",
    u"Murmur Quill Setup",
    u"Preparing your installation...",
    u"Installing update...",
    u"Couldn\u2019t install the update",
    u"Downloading Murmur Quill...",
    u"Checking your download...",
    u"Installing Murmur Quill...",
    u"Opening Murmur Quill...",
    u"You're all set.",
    u"Murmur Quill will open automatically.",
    u"Installation couldn't finish.",
    u"We couldn't find the latest version. Check your connection and try again.",
    u"The download couldn't finish. Check your connection and available disk space, then try again.",
    u"We couldn't verify this download. Try downloading it again.",
    u"The installation couldn't finish. Try again.",
    u"Murmur Quill is installed. Select Open Murmur Quill to start it.",
    u"Installation canceled.",
    u"Something went wrong.",
    u"Try again to finish installing Murmur Quill.",
    u"Murmur Quill is already installed.",
    u"Try again",
    u"Close",
    u"Close window; installation continues in the background.",
    u"Open Murmur Quill",
    u"Download full installer",
    u"This version of Murmur Quill isn't compatible with your PC.",
    u"This may take a few moments.",
};

// As in English, position 16 quotes the caption at position 24, here within quotation marks.
constexpr InstallationTexts chinese = {
    u"Murmur Quill",
    u"Murmur Quill安装程序",
    u"正在准备安装……",
    u"正在安装更新……",
    u"无法安装更新",
    u"正在下载Murmur Quill……",
    u"正在检查下载文件……",
    u"正在安装Murmur Quill……",
    u"正在打开Murmur Quill……",
    u"一切就绪。",
    u"Murmur Quill将自动打开。",
    u"安装未能完成。",
    u"未能找到最新版本。请检查网络连接后重试。",
    u"下载未能完成。请检查网络连接和可用磁盘空间后重试。",
    u"未能验证下载文件。请重新下载。",
    u"安装未能完成，请重试。",
    u"Murmur Quill已安装。请选择“打开Murmur Quill”以启动应用。",
    u"安装已取消。",
    u"出了点问题。",
    u"请重试以完成Murmur Quill的安装。",
    u"Murmur Quill已安装。",
    u"重试",
    u"关闭",
    u"关闭窗口，安装将在后台继续。",
    u"打开Murmur Quill",
    u"下载完整安装包",
    u"此版本的Murmur Quill与你的电脑不兼容。",
    u"这可能需要一些时间。",
};

// Position 16 names the caption at position 24, "Abrir Murmur Quill".
constexpr InstallationTexts portuguese = {
    u"Murmur Quill",
    u"Configuração da Murmur Quill",
    u"Preparando sua instalação...",
    u"Instalando atualização...",
    u"Não foi possível instalar a atualização",
    u"Baixando Murmur Quill...",
    u"Verificando seu download...",
    u"Instalando Murmur Quill...",
    u"Abrindo Murmur Quill...",
    u"Está tudo pronto.",
    u"Murmur Quill vai abrir automaticamente.",
    u"A instalação não pôde ser concluída.",
    u"Não foi possível encontrar a versão mais recente. Verifique sua conexão e tente novamente.",
    u"O download não pôde ser concluído. Verifique sua conexão e o espaço disponível em disco e tente novamente.",
    u"Não foi possível verificar este download. Tente baixá-lo novamente.",
    u"A instalação não pôde ser concluída. Tente novamente.",
    u"Murmur Quill já está instalado. Selecione Abrir Murmur Quill para começar.",
    u"Instalação cancelada.",
    u"Algo deu errado.",
    u"Tente novamente para concluir a instalação do Murmur Quill.",
    u"Murmur Quill já está instalado.",
    u"Tente novamente",
    u"Fechar",
    u"Feche a janela; a instalação continua em segundo plano.",
    u"Abrir Murmur Quill",
    u"Baixar instalador completo",
    u"Esta versão do Murmur Quill não é compatível com seu PC.",
    u"Isso pode levar alguns instantes.",
};

// Matches the tag itself or the tag followed by a hyphen, so "zh" matches "zh-CN" but not "zha".
// The size test comes first and keeps language[tag.size()] within the text. Letter case counts,
// and "zh_CN" with an underscore does not match.
bool startsWithTag(std::string_view language, std::string_view tag) {
  return language == tag ||
         (language.size() > tag.size() && language.substr(0, tag.size()) == tag && language[tag.size()] == '-');
}

}  // namespace

const InstallationTexts& englishInstallationTexts() { return english; }

const InstallationTexts& installationTexts(std::string_view language) {
  // Tags for traditional Chinese are kept away from the simplified table and fall through to
  // English. Longer forms are caught too: "zh-Hant-TW" matches "zh-Hant".
  if (startsWithTag(language, "zh") && !startsWithTag(language, "zh-Hant") && !startsWithTag(language, "zh-TW") &&
      !startsWithTag(language, "zh-HK")) {
    return chinese;
  }
  // Any "pt" tag gets this table, "pt-PT" included.
  if (startsWithTag(language, "pt")) return portuguese;
  return english;
}

}  // namespace murmurquill::launcher
