// The Network page: the proxy port, the tunnels' servers, telnet, and SOCKS
// with the DNS server it cannot run without.
#include "tool/pages.h"

#include "tool/dialogs.h"
#include "tool/sheet_fields.h"
#include "tool/sheet_messages.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

class network_page : public sheet_page {
public:
    // Lays out the port, the telnet switch, the mail and news servers, and the SOCKS group whose
    // check box sits on the group's top edge.
    network_page() : sheet_page("141", "Network", "network")
    {
        page_group(this, " Service Port ", 7, 7, 90, 30);
        port_ = page_edit(this, "1006", 0, 40, 18, 45, 13);
        page_label(this, "&Port :", 14, 20, 25, 10, port_);

        page_group(this, " Gateway On/Off ", 7, 42, 90, 30);
        telnet_ = page_check(this, "1033", " &Telnet", 14, 54, 70, 12);

        page_group(this, " Servers ", 105, 7, 178, 65);
        mail_ = page_edit(this, "1031", 63, 145, 18, 130, 13);
        page_label(this, "&Mail :", 112, 20, 32, 10, mail_);
        news_ = page_edit(this, "1032", 63, 145, 36, 130, 13);
        page_label(this, "&News :", 112, 38, 32, 10, news_);
        QPushButton* detailed = page_button(this, "1040", "Mail &Detailed...", 205, 53, 70, 14);
        QObject::connect(detailed, &QPushButton::clicked, this,
                         [this] { run_dialog(make_pop_users_dialog(window())); });

        page_group(this, "", 7, 80, 276, 58);
        use_socks_ = page_check(this, "1054", " &Use SOCKS", 14, 79, 60, 11);
        dns_ = page_edit(this, "1053", 63, 75, 96, 130, 13);
        page_label(this, "DNS &Server :", 14, 98, 60, 10, dns_);
        socks_port_ = page_edit(this, "1055", 0, 75, 116, 45, 13);
        page_label(this, "SO&CKS Port :", 14, 118, 60, 10, socks_port_);

        QObject::connect(use_socks_, &QCheckBox::clicked, this, [this] { use_socks_clicked(); });
        // The page filters the DNS field's events so eventFilter sees when that field loses the
        // focus.
        dns_->installEventFilter(this);
    }

    void activate() override
    {
        port_->setText(QString::number(values.proxy_port));
        telnet_->setChecked(values.telnet_enabled != 0);
        mail_->setText(text_of(values.mail_server));
        news_->setText(text_of(values.news_server));
        dns_->setText(text_of(values.dns_server));
        use_socks_->setChecked(values.use_socks != 0);
        socks_port_->setText(QString::number(values.socks_port));
        if (!opened) {
            // A DNS name counts as missing when its first byte is zero.
            bool no_dns = values.dns_server[0] == 0;
            if (no_dns) {
                // Only the switch goes off; the port stays as it was stored.
                values.use_socks = 0;
                use_socks_->setChecked(false);
            }
            // On first opening, the DNS and SOCKS port fields are enabled only when a DNS name is
            // stored; after that, use_socks_clicked and dns_left change them.
            dns_->setEnabled(!no_dns);
            socks_port_->setEnabled(!no_dns);
        }
    }

    bool read_back() override
    {
        config_record& v = values;
        uint32_t port = 0;
        // The table refuses a port outside 1 to 65535: 70000 would wrap to 4464.
        if (!read_setting_number(port_, "proxy_port", &port))
            return false;
        v.proxy_port = static_cast<uint16_t>(port);
        v.telnet_enabled = telnet_->isChecked();
        QString text;
        if (!read_setting_text(mail_, "mail_server", &text))
            return false;
        store_text(v.mail_server, text);
        if (!read_setting_text(news_, "news_server", &text))
            return false;
        store_text(v.news_server, text);
        if (!read_setting_text(dns_, "dns_server", &text))
            return false;
        store_text(v.dns_server, text);
        // The SOCKS switch is stored before the SOCKS port is checked, so it is kept even when the
        // port fails.
        v.use_socks = use_socks_->isChecked();
        uint32_t socks_port = 0;
        if (!read_setting_number(socks_port_, "socks_port", &socks_port))
            return false;
        // The SOCKS port is cast to 16 bits the same way as the proxy port.
        v.socks_port = static_cast<uint16_t>(socks_port);
        return true;
    }

    void copy_back(config_record& config) override
    {
        config.proxy_port = values.proxy_port;
        config.telnet_enabled = values.telnet_enabled;
        store_text(config.mail_server, without_leading_space(text_of(values.mail_server)));
        store_text(config.news_server, without_leading_space(text_of(values.news_server)));
        store_text(config.dns_server, without_leading_space(text_of(values.dns_server)));
        // SOCKS cannot run without a DNS server, whatever the box shows.
        config.use_socks = config.dns_server[0] != 0 ? values.use_socks : 0;
        config.socks_port = values.socks_port;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only a focus-out of the DNS field is handled here; every event then goes on to the base
        // class.
        if (watched == dns_ && event->type() == QEvent::FocusOut) {
            Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Another window taking the focus (a message box among them) is
            // no leaving of the field.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                dns_left();
        }
        return sheet_page::eventFilter(watched, event);
    }

private:
    void use_socks_clicked()
    {
        if (!read_back())
            return;
        // The DNS and SOCKS port fields follow the switch, and switching on moves the focus to the
        // DNS field so a server can be typed at once.
        bool on = use_socks_->isChecked();
        dns_->setEnabled(on);
        socks_port_->setEnabled(on);
        if (on)
            dns_->setFocus(Qt::OtherFocusReason);
    }

    void dns_left()
    {
        // asking_ stops a second run while the message box and the focus changes below are under
        // way; a disabled field is never checked.
        if (asking_ || !dns_->isEnabled())
            return;
        asking_ = true;
        if (read_back()) {
            // Trimming the field itself makes a name of only blanks count as empty.
            dns_->setText(without_leading_space(dns_->text()));
            if (dns_->text().isEmpty()) {
                message_answer answer =
                    show_message(window(), message_kind::exclamation_retry, sheet_caption,
                                 "If you want to use SOCKS you should specify DNS server name.");
                // Retry sends the user back to the DNS field; any other answer turns SOCKS off
                // both on screen and in values and moves the focus to the proxy port.
                if (answer == message_answer::retry) {
                    dns_->setFocus(Qt::OtherFocusReason);
                } else {
                    dns_->setEnabled(false);
                    socks_port_->setEnabled(false);
                    use_socks_->setChecked(false);
                    values.use_socks = 0;
                    port_->setFocus(Qt::OtherFocusReason);
                }
            }
        }
        // Cleared on each path, including a failed read_back, so the next focus-out is checked
        // again.
        asking_ = false;
    }

    QLineEdit* port_;
    QCheckBox* telnet_;
    QLineEdit* mail_;
    QLineEdit* news_;
    QLineEdit* dns_;
    QCheckBox* use_socks_;
    QLineEdit* socks_port_;
    bool asking_ = false;
};

}  // namespace

sheet_page* make_network_page()
{
    return new network_page;
}
