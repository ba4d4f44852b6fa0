/*
 * Turns the placeholder comments of an HTML page into form controls, or into nothing where a
 * control does not apply. fillPlaceholders() decodes the page once, runs replaceAll() for each
 * kind of placeholder in turn, and encodes the result again. Later passes also scan what earlier
 * ones inserted, so inserted names must not be able to form a placeholder; their HTML escaping
 * sees to that.
 */
#include "http/httppage.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

/// Replaces every match of the pattern by the text as it stands (no
/// back-references: camera names may contain anything).
void replaceAll(QString *text, const QRegularExpression &pattern, const QString &replacement)
{
    // The result is built apart from the source, so match positions stay valid and inserted text
    // is not searched again in this pass.
    QString result;
    int last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(*text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text between two matches: after a match covering 10 to 39, `last` is 40 and
        // the next copy starts there.
        result += text->midRef(last, match.capturedStart() - last);
        result += replacement;
        last = match.capturedEnd();
    }
    // The tail after the last match, or the whole text when nothing matched.
    result += text->midRef(last);
    *text = result;
}

QString buttonText(const char *text)
{
    // The file sender's translation context, where the texts have always been.
    return QCoreApplication::translate("HttpFileSender", text);
}

} // namespace

namespace httppage {

QByteArray fillPlaceholders(const QByteArray &html, int cameraCount, int currentCamera, const QStringList &cameraNames,
                            bool authEnabled)
{
    // Static, so that the patterns are built on the first call only.
    static const QRegularExpression selectorPattern(QStringLiteral("<!--\\s*@CAMERA-SELECTOR\\s*-->"),
                                                    QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cameraButtonPattern(QStringLiteral("<!--\\s*@CAMERA-SUBMIT-BUTTON\\s*-->"),
                                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression logoutButtonPattern(QStringLiteral("<!--\\s*@LOGOUT-SUBMIT-BUTTON\\s*-->"),
                                                        QRegularExpression::CaseInsensitiveOption);

    QString text = QString::fromUtf8(html);
    // A current camera of -1 means none is chosen. When this is false the placeholders are still
    // removed, with empty replacements.
    const bool selectable = cameraCount > 1 && currentCamera != -1;

    // Spares pages without a selector the building of the option list.
    if (text.contains(selectorPattern)) {
        QString selector;
        if (selectable) {
            QString options;
            for (int i = 0; i < cameraCount; ++i) {
                const QString option = i == currentCamera
                    ? QStringLiteral("<option selected=\"selected\" value=\"%1\">%2</option>")
                    : QStringLiteral("<option value=\"%1\">%2</option>");
                // Both values go into one arg() call: chained calls would also replace a "%1"
                // inside a camera name. value() yields an empty label when there are fewer names
                // than cameras.
                options += option.arg(QString::number(i), cameraNames.value(i).toHtmlEscaped()) + QLatin1Char('\n');
            }
            selector = QStringLiteral("<select name=\"camera\">%1</select>").arg(options);
        }
        replaceAll(&text, selectorPattern, selector);
    }

    // QT_TRANSLATE_NOOP only marks the text for extraction; the lookup happens in buttonText(), so
    // both must name the same context.
    const QString cameraButton = selectable
        ? QStringLiteral("<input type=\"submit\" name=\"change-camera\" value=\"%1\"/>")
              .arg(buttonText(QT_TRANSLATE_NOOP("HttpFileSender", "Change camera")))
        : QString();
    replaceAll(&text, cameraButtonPattern, cameraButton);

    const QString logoutButton = authEnabled ? QStringLiteral("<input type=\"submit\" name=\"logout\" value=\"%1\"/>")
                                                   .arg(buttonText(QT_TRANSLATE_NOOP("HttpFileSender", "Exit")))
                                             : QString();
    replaceAll(&text, logoutButtonPattern, logoutButton);

    return text.toUtf8();
}

} // namespace httppage
