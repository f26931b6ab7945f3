/*
 * Builds a fixed-size frameless dialog with two pages in one stacked widget and paints its rounded
 * panel itself. The constructor creates both pages once, and the buttons only switch the stack's
 * index or close the dialog. Each showing centres the dialog over its parent and returns to the
 * first page. Losing activation closes it, unless the credit link has just set ignoreDeactivate;
 * the link handler, the event handler and a timer share that flag.
 */
#include "app/aboutdialog.h"

#include "widgets/dialogstyle.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kAppName = QStringLiteral("Tavolix");
const QString kMaker = QStringLiteral("Velmorra");
const QString kVersion = QStringLiteral("1.0.9");
const QString kBuildDate = QStringLiteral("2026-11-17");
const QString kMakerPage = QStringLiteral("https://velmorra.com/");

// The fixed width of 100 keeps the buttons of a row equal whatever their label; the padding in the
// style has to fit inside it. The parent owns the button.
QPushButton *pageButton(const QString &text, const QString &style, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFixedWidth(100);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    return button;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("About %1").arg(kAppName));
    // The stack below repeats 600 x 320 because no layout sizes it, so both places have to change
    // together.
    setFixedSize(600, 320);
    setFont(QFont(QStringLiteral("Roboto")));
    // This replaces the whole set of window flags, so the flags wanted must all be named here.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Without an alpha background the corners outside the rounded panel would show as opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    stack = new QStackedWidget(this);
    stack->setGeometry(0, 0, 600, 320);
    // The pages must let the panel from paintEvent show through, since child widgets are drawn
    // over it.
    stack->setStyleSheet(QStringLiteral("background: transparent;"));
    // The order gives the pages their index: about is 0, licences is 1. The button handlers and
    // showEvent use those numbers.
    setupAboutPage();
    setupLicensesPage();
}

// Handles deactivation before the base class does. With the flag clear, the dialog closes and the
// event ends here; with the flag set, one deactivation is let through to the base class and the
// flag is spent, so the next one closes the dialog.
bool AboutDialog::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate) {
        if (!ignoreDeactivate) {
            close();
            return true;
        }
        ignoreDeactivate = false;
    }
    return QDialog::event(event);
}

// Draws the only visible background, as the window itself is translucent and the stack is
// transparent.
void AboutDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1e, 0x1e, 0x1e));
    painter.setPen(QPen(QColor(0x3c, 0x3c, 0x3c), 1));
    // The outline is one pixel wide and centred on the rectangle's edge, so the rectangle is one
    // less than the widget: 599 x 319 for 600 x 320. At full size the right and bottom lines would
    // be partly cut off.
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 20, 20);
}

// Positioning waits until showing, so that it follows the parent's place at that moment rather
// than at construction.
void AboutDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (QWidget *parent = parentWidget()) {
        const QRect area = parent->geometry();
        // A top-level parent at 100, 50 with 1200 x 800 gives x = 100 + (1200 - 600) / 2 = 400 and
        // y = 50 + (800 - 320) / 2 = 290. A parent smaller than the dialog gives a negative half,
        // which still centres it.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    // A dialog closed on the licences page would otherwise come up there the next time.
    stack->setCurrentIndex(0);
}

void AboutDialog::setupAboutPage()
{
    auto *page = new QWidget(stack);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(46, 40, 36, 24);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(24);
    row->setContentsMargins(0, 0, 0, 0);

    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    left->setContentsMargins(0, 0, 0, 0);
    auto *logo = new QLabel(page);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(100, 100);
    // A missing or unreadable resource gives a null pixmap; a bordered square of the same 100 x
    // 100 then holds the place, so the columns do not shift.
    const QPixmap picture(QStringLiteral(":/icons/logo.png"));
    if (picture.isNull()) {
        logo->setStyleSheet(
            QStringLiteral("background-color: #1a1a1a; border: 2px solid #2a2a2a; border-radius: 16px;"));
    } else {
        logo->setPixmap(picture.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        logo->setStyleSheet(QStringLiteral("background: transparent;"));
    }
    left->addWidget(logo, 0, Qt::AlignHCenter);
    // The inner arg call fills address and name in one pass, and the finished anchor then replaces
    // the %1 of the translated sentence. Translators thus see no HTML.
    auto *credit =
        new QLabel(tr("Logo by %1")
                       .arg(QStringLiteral("<a href=\"%1\" style=\"color:#6d8299; text-decoration:none;\">%2</a>")
                                .arg(kMakerPage, kMaker)),
                   page);
    credit->setTextFormat(Qt::RichText);
    credit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                    | Qt::LinksAccessibleByKeyboard);
    // With external links opened by the label itself, linkActivated would not be emitted and the
    // handler below would not run.
    credit->setOpenExternalLinks(false);
    credit->setAlignment(Qt::AlignCenter);
    credit->setStyleSheet(QStringLiteral("color: #666666; font-size: 11px;"));
    connect(credit, &QLabel::linkActivated, this, [this](const QString &link) {
        // The browser takes the activation; that one loss must not close us.
        ignoreDeactivate = true;
        // The flag has to be set before this call, since the deactivation can arrive as soon as
        // the browser comes up.
        QDesktopServices::openUrl(QUrl(link));
        // If no deactivation comes, for instance because the browser opened in the background, the
        // flag is dropped after one second, so a later loss of activation closes the dialog as
        // usual. With this as context, the timer does not fire once the dialog is destroyed.
        QTimer::singleShot(1000, this, [this] { ignoreDeactivate = false; });
    });
    left->addWidget(credit, 0, Qt::AlignHCenter);
    left->addStretch();
    row->addLayout(left);

    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    right->setContentsMargins(0, 25, 0, 0);
    auto *name = new QLabel(kAppName, page);
    name->setStyleSheet(QStringLiteral("color: #ffffff; font-family: 'Roboto'; font-size: 27pt; font-weight: bold;"));
    right->addWidget(name);
    auto *maker = new QLabel(tr("by %1").arg(kMaker), page);
    maker->setStyleSheet(QStringLiteral("color: #666666;"));
    right->addWidget(maker);
    right->addSpacing(8);
    auto *version = new QLabel(tr("Version %1").arg(kVersion), page);
    version->setStyleSheet(QStringLiteral("color: #aaaaaa;"));
    right->addWidget(version);
    auto *build = new QLabel(tr("Build: %1").arg(kBuildDate), page);
    build->setStyleSheet(QStringLiteral("color: #555555;"));
    right->addWidget(build);
    row->addLayout(right, 1);
    outer->addLayout(row);
    outer->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch();
    QPushButton *licenses =
        pageButton(tr("Licenses"),
                   QStringLiteral("QPushButton { background-color: #252525; color: #4aa3ff; border: 1px solid #3a3a3a; "
                                  "border-radius: 6px; padding: 6px 16px; font-weight: bold; }"
                                  "QPushButton:hover { background-color: #303030; border-color: #4aa3ff; color: "
                                  "#6cb5ff; }"),
                   page);
    licenses->setObjectName(QStringLiteral("licensesButton"));
    connect(licenses, &QPushButton::clicked, this, [this] { stack->setCurrentIndex(1); });
    buttons->addWidget(licenses);
    QPushButton *closeButton = pageButton(tr("Close"), DialogStyle::plainDarkButton(), page);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(closeButton);
    buttons->addStretch();
    outer->addLayout(buttons);
    stack->addWidget(page);
}

// Builds the scrolling list of licences: each entry goes into the layout of one content widget,
// which the scroll area then shows. Only the list scrolls; title and buttons stay put.
void AboutDialog::setupLicensesPage()
{
    auto *page = new QWidget(stack);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(54, 32, 54, 24);
    outer->setSpacing(8);
    auto *title = new QLabel(tr("Licenses"), page);
    QFont titleFont(QStringLiteral("Roboto"), 14);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #ffffff;"));
    outer->addWidget(title);

    auto *scroll = new QScrollArea(page);
    // The content follows the viewport's width, which the word-wrapped texts need to break their
    // lines; its height then decides whether there is a scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The child selector matches the content widget, a grandchild of the scroll area under its
    // viewport. Without it that widget could paint over the panel.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: #1e1e1e; width: 8px; margin: 0px; border-radius: 4px; }"
        "QScrollBar::handle:vertical { background: #3a3a3a; border-radius: 4px; min-height: 30px; margin: 0px; }"
        "QScrollBar::handle:vertical:hover { background: #4a4a4a; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("licenseList"));
    auto *list = new QVBoxLayout(content);
    // The 8 pixels on the right set the text off from the scroll bar, which the style makes 8
    // pixels wide.
    list->setContentsMargins(0, 0, 8, 0);
    list->setSpacing(16);
    // What this build links and ships, each under the licence it is used under.
    addLicenseEntry(list, QStringLiteral("Qt"),
                    tr("Built with the Qt toolkit (The Qt Company Ltd. and other contributors), used under the GNU "
                       "Lesser General Public License version 3 (LGPLv3). Qt's libraries are linked dynamically "
                       "and can be replaced by any compatible build; its source code is available at "
                       "https://download.qt.io/."));
    // The licence texts from here on are plain literals without tr(), so they keep their wording
    // in a translated interface.
    addLicenseEntry(list, QStringLiteral("libavif"),
                    QStringLiteral("Copyright 2019 Joe Drago. All rights reserved.\n\nRedistribution and use in "
                                   "source and binary forms, with or without modification, are permitted provided "
                                   "that the following conditions are met: 1. Redistributions of source code must "
                                   "retain the above copyright notice, this list of conditions and the following "
                                   "disclaimer. 2. Redistributions in binary form must reproduce the above "
                                   "copyright notice, this list of conditions and the following disclaimer in the "
                                   "documentation and/or other materials provided with the distribution.\n\nTHIS "
                                   "SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY "
                                   "EXPRESS OR IMPLIED WARRANTIES ARE DISCLAIMED. (BSD 2-Clause License)"));
    addLicenseEntry(list, QStringLiteral("stb_image"),
                    QStringLiteral("Copyright (c) 2017 Sean Barrett. This software is available under two "
                                   "licences; choose whichever you prefer: the MIT License, or the public domain "
                                   "(www.unlicense.org): anyone is free to copy, modify, publish, use, compile, "
                                   "sell, or distribute this software, for any purpose, commercial or "
                                   "non-commercial, and by any means."));
    addLicenseEntry(list, QStringLiteral("tinyexr"),
                    QStringLiteral("Copyright (c) 2014 - 2021, Syoyo Fujita and many contributors. All rights "
                                   "reserved.\n\nRedistribution and use in source and binary forms, with or "
                                   "without modification, are permitted provided that the conditions of the BSD "
                                   "3-Clause License are met: source and binary redistributions retain this notice, "
                                   "and neither the name of the copyright holder nor the names of its contributors "
                                   "may be used to endorse or promote products derived from this software without "
                                   "specific prior written permission. THIS SOFTWARE IS PROVIDED \"AS IS\" WITHOUT "
                                   "WARRANTY OF ANY KIND."));
    addLicenseEntry(list, QStringLiteral("zlib"),
                    QStringLiteral("Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler.\n\nThis software is "
                                   "provided 'as-is', without any express or implied warranty. Permission is granted "
                                   "to anyone to use this software for any purpose, including commercial "
                                   "applications, and to alter it and redistribute it freely, subject to the "
                                   "restrictions of the zlib License."));
    addLicenseEntry(list, QStringLiteral("Phosphor Icons"),
                    QStringLiteral("MIT License\n\nCopyright (c) 2023 Phosphor Icons\n\nPermission is hereby "
                                   "granted, free of charge, to any person obtaining a copy of this software and "
                                   "associated documentation files (the \"Software\"), to deal in the Software "
                                   "without restriction, including without limitation the rights to use, copy, "
                                   "modify, merge, publish, distribute, sublicense, and/or sell copies of the "
                                   "Software, and to permit persons to whom the Software is furnished to do so, "
                                   "subject to the following conditions: The above copyright notice and this "
                                   "permission notice shall be included in all copies or substantial portions of the "
                                   "Software.\n\nTHE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND."));
    addLicenseEntry(list, QStringLiteral("Roboto Font"),
                    QStringLiteral("Copyright 2011 Google Inc. All Rights Reserved.\n\nLicensed under the Apache "
                                   "License, Version 2.0 (the \"License\"); you may not use these files except in "
                                   "compliance with the License. You may obtain a copy of the License at "
                                   "http://www.apache.org/licenses/LICENSE-2.0. Distributed on an \"AS IS\" BASIS, "
                                   "WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND."));
    list->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch();
    QPushButton *back = pageButton(tr("Back"), DialogStyle::plainDarkButton(), page);
    connect(back, &QPushButton::clicked, this, [this] { stack->setCurrentIndex(0); });
    buttons->addWidget(back);
    QPushButton *closeButton = pageButton(tr("Close"), DialogStyle::plainDarkButton(), page);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(closeButton);
    buttons->addStretch();
    outer->addLayout(buttons);
    stack->addWidget(page);
}

// The labels are created without a parent; adding them to a layout that is already installed on
// the content widget gives them that widget as parent, which then owns them.
void AboutDialog::addLicenseEntry(QVBoxLayout *layout, const QString &name, const QString &text)
{
    auto *heading = new QLabel(name);
    heading->setObjectName(QStringLiteral("licenseName"));
    QFont font(QStringLiteral("Roboto"));
    font.setWeight(QFont::Bold);
    heading->setFont(font);
    heading->setStyleSheet(QStringLiteral("color: #0078D7;"));
    layout->addWidget(heading);
    // A QLabel guesses the format of its text, so a text with HTML-like tags would be shown as
    // rich text; the newlines in the entries break lines only as plain text.
    auto *body = new QLabel(text);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setStyleSheet(QStringLiteral("color: #aaaaaa; font-size: 11px;"));
    layout->addWidget(body);
}
