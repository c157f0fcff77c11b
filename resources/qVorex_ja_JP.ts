<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Body</name>
    <message>
        <source>qVorex (Corva driver for Vorex)</source>
        <translation>qVorex (Vorex 用 Corva ドライバ)</translation>
    </message>
    <message>
        <source>Corva Server Not Connected</source>
        <translation>Corva サーバ未接続</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>接続</translation>
    </message>
    <message>
        <source>Show Que</source>
        <translation>待ち行列を表示</translation>
    </message>
</context>
</TS>
