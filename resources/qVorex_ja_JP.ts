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
        <source>Detector server</source>
        <translation>検出器サーバー</translation>
    </message>
    <message>
        <source>requested over the bus by %1</source>
        <translation>%1 がバスで要求しました</translation>
    </message>
    <message>
        <source>Corva server</source>
        <translation>Corva サーバー</translation>
    </message>
    <message>
        <source>Images not saved</source>
        <translation>保存されていない画像</translation>
    </message>
    <message>
        <source>%1
Quit and write them to a fallback folder in the home folder?</source>
        <translation>%1
終了して、ホームフォルダ内の予備のフォルダに書きますか?</translation>
    </message>
    <message>
        <source>Co&amp;nnect</source>
        <translation>接続(&amp;N)</translation>
    </message>
    <message>
        <source>Show &amp;Que</source>
        <translation>待ち行列を表示(&amp;Q)</translation>
    </message>
</context>
<context>
    <name>ColorMaps</name>
    <message>
        <source>black, red, yellow, white</source>
        <translation>黒・赤・黄・白</translation>
    </message>
    <message>
        <source>black, green, cyan, white</source>
        <translation>黒・緑・シアン・白</translation>
    </message>
    <message>
        <source>black, blue, magenta, white</source>
        <translation>黒・青・マゼンタ・白</translation>
    </message>
    <message>
        <source>red, green, blue</source>
        <translation>赤・緑・青</translation>
    </message>
    <message>
        <source>red, blue, green</source>
        <translation>赤・青・緑</translation>
    </message>
    <message>
        <source>green, red, blue</source>
        <translation>緑・赤・青</translation>
    </message>
    <message>
        <source>green, blue, red</source>
        <translation>緑・青・赤</translation>
    </message>
    <message>
        <source>blue, red, green</source>
        <translation>青・赤・緑</translation>
    </message>
    <message>
        <source>blue, green, red</source>
        <translation>青・緑・赤</translation>
    </message>
    <message>
        <source>red to cyan</source>
        <translation>赤からシアン</translation>
    </message>
    <message>
        <source>green to magenta</source>
        <translation>緑からマゼンタ</translation>
    </message>
    <message>
        <source>blue to yellow</source>
        <translation>青から黄</translation>
    </message>
    <message>
        <source>dark red, orange, blue</source>
        <translation>暗赤・橙・青</translation>
    </message>
    <message>
        <source>grey</source>
        <translation>グレー</translation>
    </message>
    <message>
        <source>inverted grey</source>
        <translation>反転グレー</translation>
    </message>
    <message>
        <source>viridis</source>
        <translation>viridis</translation>
    </message>
    <message>
        <source>magma</source>
        <translation>magma</translation>
    </message>
    <message>
        <source>cividis</source>
        <translation>cividis</translation>
    </message>
</context>
<context>
    <name>Corva</name>
    <message>
        <source>Cannot open [%1.key]</source>
        <translation>[%1.key] を開けません</translation>
    </message>
    <message>
        <source>Corva port %1 is out of range</source>
        <translation>Corva ポート %1 は範囲外です</translation>
    </message>
    <message>
        <source>No login key: logging in with an empty key</source>
        <translation>ログインキーがありません: 空のキーでログインします</translation>
    </message>
    <message>
        <source>Negative challenge: the key is chosen by its absolute value</source>
        <translation>負のチャレンジ値: 絶対値でキーを選びます</translation>
    </message>
    <message>
        <source>%1 %2
</source>
        <translation>%1 %2
</translation>
    </message>
    <message>
        <source>Cannot connect to the Corva server at %1:%2 : %3</source>
        <translation>Corva サーバ %1:%2 に接続できません : %3</translation>
    </message>
    <message>
        <source>The Corva server refused the login as %1 : %2</source>
        <translation>Corva サーバが %1 としてのログインを拒否しました : %2</translation>
    </message>
    <message>
        <source>Corva server : %1</source>
        <translation>Corva サーバ : %1</translation>
    </message>
    <message>
        <source>The bus server ended this session: %1</source>
        <translation>バスサーバーがこの接続を終了しました: %1</translation>
    </message>
</context>
<context>
    <name>GVBase</name>
    <message>
        <source>Vorex Image</source>
        <translation>Vorex 画像</translation>
    </message>
    <message>
        <source>Half Line</source>
        <translation>半値線</translation>
    </message>
    <message>
        <source>In full image</source>
        <translation>画像全体</translation>
    </message>
    <message>
        <source>In shown region</source>
        <translation>表示領域</translation>
    </message>
    <message>
        <source>In profile</source>
        <translation>プロファイル内</translation>
    </message>
    <message>
        <source>between</source>
        <translation>範囲</translation>
    </message>
    <message>
        <source>min. - max.</source>
        <translation>最小 - 最大</translation>
    </message>
    <message>
        <source>0 - max.</source>
        <translation>0 - 最大</translation>
    </message>
    <message>
        <source>First</source>
        <translation>先頭</translation>
    </message>
    <message>
        <source>Prev.10</source>
        <translation>10 個前</translation>
    </message>
    <message>
        <source>Prev.</source>
        <translation>前へ</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>次へ</translation>
    </message>
    <message>
        <source>Next 10</source>
        <translation>10 個先</translation>
    </message>
    <message>
        <source>End</source>
        <translation>末尾</translation>
    </message>
    <message>
        <source>Loaded File Name</source>
        <translation>読込ファイル名</translation>
    </message>
    <message>
        <source>File No.</source>
        <translation>ファイル番号</translation>
    </message>
    <message>
        <source>Select Output</source>
        <translation>出力の選択</translation>
    </message>
    <message>
        <source>Pos.</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>Intensity</source>
        <translation>強度</translation>
    </message>
    <message>
        <source>Region</source>
        <translation>領域</translation>
    </message>
    <message>
        <source>Integrated Int.</source>
        <translation>積分強度</translation>
    </message>
    <message>
        <source>Avr.</source>
        <translation>平均</translation>
    </message>
    <message>
        <source>Min in region</source>
        <translation>最小値</translation>
    </message>
    <message>
        <source>Max in region</source>
        <translation>最大値</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>線</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>長さ</translation>
    </message>
    <message>
        <source>Select : </source>
        <translation>選択 : </translation>
    </message>
    <message>
        <source>Object Type</source>
        <translation>対象の種類</translation>
    </message>
    <message>
        <source>a Ring</source>
        <translation>リング</translation>
    </message>
    <message>
        <source>a Spot</source>
        <translation>スポット</translation>
    </message>
    <message>
        <source>Search an Object</source>
        <translation>対象の探索</translation>
    </message>
    <message>
        <source>in the Selected Box</source>
        <translation>選択枠内</translation>
    </message>
    <message>
        <source>near by Last Object</source>
        <translation>前回の対象の近傍</translation>
    </message>
    <message>
        <source>Object Thick.</source>
        <translation>対象の幅</translation>
    </message>
    <message>
        <source>:G</source>
        <translation>:G</translation>
    </message>
    <message>
        <source>Sum(A-D)</source>
        <translation>和(A-D)</translation>
    </message>
    <message>
        <source>Sum(A-Border)</source>
        <translation>和(A-境界)</translation>
    </message>
    <message>
        <source>A. Level</source>
        <translation>高速化レベル</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;When the level is greater, the process is faster. &lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;レベルが大きいほど処理が速くなります。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Time[ms]</source>
        <translation>時間[ms]</translation>
    </message>
    <message>
        <source>Sms.</source>
        <translation>平滑化</translation>
    </message>
    <message>
        <source>:B</source>
        <translation>:B</translation>
    </message>
    <message>
        <source>Area Min.</source>
        <translation>局所最小</translation>
    </message>
    <message>
        <source>:C</source>
        <translation>:C</translation>
    </message>
    <message>
        <source>Sms. 2</source>
        <translation>平滑化 2</translation>
    </message>
    <message>
        <source>:D</source>
        <translation>:D</translation>
    </message>
    <message>
        <source>Sub. Fact. (a)</source>
        <translation>差引係数 (a)</translation>
    </message>
    <message>
        <source>:E</source>
        <translation>:E</translation>
    </message>
    <message>
        <source>E = A - a x D</source>
        <translation>E = A - a x D</translation>
    </message>
    <message>
        <source>E = B - a x D</source>
        <translation>E = B - a x D</translation>
    </message>
    <message>
        <source>Threshold (Th)</source>
        <translation>しきい値 (Th)</translation>
    </message>
    <message>
        <source>:F</source>
        <translation>:F</translation>
    </message>
    <message>
        <source>Proc. Time[ms]</source>
        <translation>処理時間[ms]</translation>
    </message>
    <message>
        <source>Show Original</source>
        <translation>元画像を表示</translation>
    </message>
    <message>
        <source>:A</source>
        <translation>:A</translation>
    </message>
    <message>
        <source>Show Smoothed</source>
        <translation>平滑化画像を表示</translation>
    </message>
    <message>
        <source>Show Area Min.</source>
        <translation>局所最小を表示</translation>
    </message>
    <message>
        <source>Show Smooth 2nd</source>
        <translation>2 次平滑化を表示</translation>
    </message>
    <message>
        <source>Show Subtracted</source>
        <translation>差引画像を表示</translation>
    </message>
    <message>
        <source>Show a Group</source>
        <translation>グループを表示</translation>
    </message>
    <message>
        <source>Orig. C.</source>
        <translation>元の値</translation>
    </message>
    <message>
        <source>Bin. C.</source>
        <translation>2 値</translation>
    </message>
    <message>
        <source>Show Mask ( E &lt; Th )</source>
        <translation>マスクを表示 ( E &lt; Th )</translation>
    </message>
    <message>
        <source>Show Object</source>
        <translation>対象を表示</translation>
    </message>
    <message>
        <source>Show Sum up Area</source>
        <translation>積算領域を表示</translation>
    </message>
    <message>
        <source>Additional Information</source>
        <translation>付加情報</translation>
    </message>
    <message>
        <source>Object Position &amp; Size</source>
        <translation>対象の位置と大きさ</translation>
    </message>
    <message>
        <source>Integ. Val.</source>
        <translation>積分値</translation>
    </message>
    <message>
        <source>Image File (*.img)</source>
        <translation>画像ファイル (*.img)</translation>
    </message>
    <message>
        <source>Any (*)</source>
        <translation>すべて (*)</translation>
    </message>
    <message>
        <source>Data Size %1 is less than expected %2 (%3x%4) : DataType = %5</source>
        <translation>データサイズ %1 が予定の %2 (%3x%4) より小さい : データ型 = %5</translation>
    </message>
    <message>
        <source>%1 of %2 pixels are not finite (NaN or infinite): they are left out of the range and the region statistics and drawn in the first colour.</source>
        <translation>%2 画素中 %1 画素が有限の数値ではありません (NaN または無限大)。表示範囲と領域統計から除外し、最初の色で表示します。</translation>
    </message>
    <message>
        <source>Picture saved to %1</source>
        <translation>画像を %1 に保存しました</translation>
    </message>
    <message>
        <source>Could not save the picture to %1</source>
        <translation>画像を %1 に保存できませんでした</translation>
    </message>
    <message>
        <source>Save Picture</source>
        <translation>画像を保存</translation>
    </message>
    <message>
        <source>PNG Image (*.png)</source>
        <translation>PNG 画像 (*.png)</translation>
    </message>
    <message>
        <source>Vorex Image — received images</source>
        <translation>Vorex Image — 受信画像</translation>
    </message>
    <message>
        <source>Vorex Image — %1</source>
        <translation>Vorex Image — %1</translation>
    </message>
    <message>
        <source>no image is shown</source>
        <translation>表示中の画像がありません</translation>
    </message>
    <message>
        <source>Data saved to %1</source>
        <translation>データを %1 に保存しました</translation>
    </message>
    <message>
        <source>Could not save the data to %1: %2</source>
        <translation>データを %1 に保存できませんでした: %2</translation>
    </message>
    <message>
        <source>TIFF Image (*.tif *.tiff)</source>
        <translation>TIFF 画像 (*.tif *.tiff)</translation>
    </message>
    <message>
        <source>NumPy Array (*.npy)</source>
        <translation>NumPy 配列 (*.npy)</translation>
    </message>
    <message>
        <source>Save Data As</source>
        <translation>データを別名で保存</translation>
    </message>
    <message>
        <source>Found in image %1</source>
        <translation>画像 %1 で検出</translation>
    </message>
    <message>
        <source>HDF5 / NeXus (*.h5)</source>
        <translation>HDF5 / NeXus ファイル (*.h5)</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>フィット</translation>
    </message>
    <message>
        <source>How the object is fitted. 3 points: a circle through three characteristic pixels (for a spot, the two farthest pixels). Robust: the circle that the most background-subtracted intensity supports, refined by a robust least-squares fit; in the Selected Box only the pixels inside the box choose it. For a spot, the centroid of its intensity and the radius that holds 95 % of it.</source>
        <translation>オブジェクトのフィット方法。3 points: 特徴的な 3 ピクセルを通る円 (スポットでは最も離れた 2 ピクセル)。Robust: バックグラウンドを差し引いた強度が最も多く支持する円を選び、ロバストな最小二乗法で精密化します。選択ボックス内の検索では、ボックス内のピクセルだけで円を選びます。スポットでは強度の重心と、その 95 % を含む半径。</translation>
    </message>
    <message>
        <source>3 points</source>
        <translation>3 点</translation>
    </message>
    <message>
        <source>Robust</source>
        <translation>ロバスト</translation>
    </message>
    <message>
        <source>Th by</source>
        <translation>Th 決定</translation>
    </message>
    <message>
        <source>value: the threshold Th as typed. k × noise: Th = median(E) + k × 1.4826 × MAD(E), computed for every image and shown in the threshold field.</source>
        <translation>value: 入力したしきい値 Th を使います。k × noise: Th = median(E) + k × 1.4826 × MAD(E) を画像ごとに計算し、しきい値の欄に表示します。</translation>
    </message>
    <message>
        <source>value</source>
        <translation>値</translation>
    </message>
    <message>
        <source>k × noise</source>
        <translation>k × ノイズ</translation>
    </message>
    <message>
        <source>k</source>
        <translation>k</translation>
    </message>
    <message>
        <source>k of the k × noise threshold: how many noise widths above the median of E a pixel must lie.</source>
        <translation>k × ノイズしきい値の k: ピクセルが E の中央値からノイズ幅の何倍上にあればよいか。</translation>
    </message>
    <message>
        <source>not found</source>
        <translation>見つかりません</translation>
    </message>
    <message>
        <source>Vorex Image — received images — %1</source>
        <translation>Vorex Image — 受信画像 — %1</translation>
    </message>
    <message>
        <source>&amp;Fit Screen</source>
        <translation>画面に合わせる(&amp;F)</translation>
    </message>
    <message>
        <source>Inv. &amp;V</source>
        <translation>上下反転(&amp;V)</translation>
    </message>
    <message>
        <source>Inv. &amp;H</source>
        <translation>左右反転(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;Un Zoom</source>
        <translation>ズーム解除(&amp;U)</translation>
    </message>
    <message>
        <source>Load &amp;New</source>
        <translation>新規読込(&amp;N)</translation>
    </message>
    <message>
        <source>Load &amp;Add</source>
        <translation>追加読込(&amp;A)</translation>
    </message>
    <message>
        <source>S&amp;weep</source>
        <translation>連続表示(&amp;W)</translation>
    </message>
    <message>
        <source>S&amp;top</source>
        <translation>停止(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Processed</source>
        <translation>処理画像(&amp;P)</translation>
    </message>
    <message>
        <source>Show Proc &amp;Ops.</source>
        <translation>処理設定を表示(&amp;O)</translation>
    </message>
    <message>
        <source>Rect. Re&amp;gion</source>
        <translation>矩形領域(&amp;G)</translation>
    </message>
    <message>
        <source>&amp;Disp Area</source>
        <translation>表示範囲(&amp;D)</translation>
    </message>
    <message>
        <source>&amp;Keep Line</source>
        <translation>線を保持(&amp;K)</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>削除(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;1D Pattern</source>
        <translation>1D パターン(&amp;1)</translation>
    </message>
</context>
<context>
    <name>GView</name>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
</context>
<context>
    <name>HistogramWindow</name>
    <message>
        <source>Histogram</source>
        <translation>ヒストグラム</translation>
    </message>
    <message>
        <source>Low %1   High %2</source>
        <translation>下限 %1   上限 %2</translation>
    </message>
    <message>
        <source>%1 px left out</source>
        <translation>除外 %1 画素</translation>
    </message>
    <message>
        <source>Pixels that are not positive or not finite are left out</source>
        <translation>正でない画素と有限でない画素は数えません</translation>
    </message>
    <message>
        <source>Pixels that are not finite are left out</source>
        <translation>有限でない画素は数えません</translation>
    </message>
    <message>
        <source>No pixel to count</source>
        <translation>数える画素がありません</translation>
    </message>
    <message>
        <source>%1 – %2: %3 px</source>
        <translation>%1 – %2: %3 画素</translation>
    </message>
</context>
<context>
    <name>LimitLabel</name>
    <message>
        <source>Double-click to type the limit</source>
        <translation>ダブルクリックで値を入力</translation>
    </message>
</context>
<context>
    <name>LinkRetry</name>
    <message>
        <source>%1: connection lost; trying again every %2 s</source>
        <translation>%1: 接続が切れました。%2 秒ごとに再接続を試みます</translation>
    </message>
    <message>
        <source>%1: connected again</source>
        <translation>%1: 再接続しました</translation>
    </message>
    <message>
        <source>%1: %2; not reconnecting until Connect is pressed</source>
        <translation>%1: %2。Connect が押されるまで再接続しません</translation>
    </message>
    <message>
        <source>%1: not connected; trying again every %2 s</source>
        <translation>%1: 接続されていません。%2 秒ごとに再接続を試みます</translation>
    </message>
</context>
<context>
    <name>LiveIntegration</name>
    <message>
        <source>no geometry</source>
        <translation>ジオメトリなし</translation>
    </message>
    <message>
        <source>mask</source>
        <translation>マスク</translation>
    </message>
    <message>
        <source>dark</source>
        <translation>ダーク</translation>
    </message>
    <message>
        <source>flat</source>
        <translation>フラット</translation>
    </message>
    <message>
        <source>solid angle</source>
        <translation>立体角</translation>
    </message>
    <message>
        <source>polarization %1</source>
        <translation>偏光 %1</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>The pattern of %1 is not written: the integration fell behind.</source>
        <translation>%1 のパターンは書かれていません: 積分が追いつきませんでした。</translation>
    </message>
    <message>
        <source>making the plan for %1 x %2 pixels</source>
        <translation>%1 x %2 画素の積分表を作成中</translation>
    </message>
    <message>
        <source>no pattern: %1</source>
        <translation>パターンなし: %1</translation>
    </message>
    <message>
        <source>No 1D pattern: %1</source>
        <translation>1D パターンなし: %1</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>準備完了</translation>
    </message>
    <message>
        <source>Pattern not written: %1</source>
        <translation>パターンを書けません: %1</translation>
    </message>
</context>
<context>
    <name>PatternView</name>
    <message>
        <source>No pattern</source>
        <translation>パターンなし</translation>
    </message>
    <message>
        <source>%1 = %2   I = %3</source>
        <translation>%1 = %2   I = %3</translation>
    </message>
    <message>
        <source>I (log scale)</source>
        <translation>I (対数目盛)</translation>
    </message>
    <message>
        <source>I</source>
        <translation>I</translation>
    </message>
</context>
<context>
    <name>PatternWindow</name>
    <message>
        <source>1D Pattern</source>
        <translation>1D パターン</translation>
    </message>
    <message>
        <source>No geometry</source>
        <translation>ジオメトリなし</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>単位</translation>
    </message>
    <message>
        <source>Bins</source>
        <translation>ビン数</translation>
    </message>
    <message>
        <source>Splitting</source>
        <translation>画素分割</translation>
    </message>
    <message>
        <source>Rings</source>
        <translation>リング</translation>
    </message>
    <message>
        <source>Corrections: none</source>
        <translation>補正: なし</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>from file…</source>
        <translation>ファイルから…</translation>
    </message>
    <message>
        <source>Calibrant %1: %2</source>
        <translation>標準試料 %1: %2</translation>
    </message>
    <message>
        <source>Load geometry</source>
        <translation>ジオメトリ読込</translation>
    </message>
    <message>
        <source>Geometry files (*.poni);;All files (*)</source>
        <translation>ジオメトリファイル (*.poni);;すべてのファイル (*)</translation>
    </message>
    <message>
        <source>Geometry not loaded: %1</source>
        <translation>ジオメトリを読めません: %1</translation>
    </message>
    <message>
        <source>Geometry loaded from %1</source>
        <translation>ジオメトリを %1 から読み込みました</translation>
    </message>
    <message>
        <source>Load mask</source>
        <translation>マスク読込</translation>
    </message>
    <message>
        <source>Load dark image</source>
        <translation>ダーク画像読込</translation>
    </message>
    <message>
        <source>Load flat image</source>
        <translation>フラット画像読込</translation>
    </message>
    <message>
        <source>Images (*.img *.npy *.tif *.tiff);;All files (*)</source>
        <translation>画像 (*.img *.npy *.tif *.tiff);;すべてのファイル (*)</translation>
    </message>
    <message>
        <source>Correction image not loaded: %1</source>
        <translation>補正画像を読めません: %1</translation>
    </message>
    <message>
        <source>Load d-spacings</source>
        <translation>面間隔の読込</translation>
    </message>
    <message>
        <source>Text files (*.D *.txt *.dat);;All files (*)</source>
        <translation>テキストファイル (*.D *.txt *.dat);;すべてのファイル (*)</translation>
    </message>
    <message>
        <source>1D pattern: no geometry</source>
        <translation>1D パターン: ジオメトリなし</translation>
    </message>
    <message>
        <source>1D pattern: %1; corrections: %2</source>
        <translation>1D パターン: %1; 補正: %2</translation>
    </message>
    <message>
        <source>Corrections: %1</source>
        <translation>補正: %1</translation>
    </message>
    <message>
        <source> — last pattern: %1</source>
        <translation> — 最新パターン: %1</translation>
    </message>
    <message>
        <source> — patterns saved beside the images</source>
        <translation> — パターンは画像の隣に保存</translation>
    </message>
    <message>
        <source>No pattern yet</source>
        <translation>まだパターンはありません</translation>
    </message>
    <message>
        <source>Load a geometry (PONI file) to see the 1D pattern</source>
        <translation>1D パターンを見るにはジオメトリ (PONI ファイル) を読み込んでください</translation>
    </message>
    <message>
        <source>The mask in the viewer too: masked pixels drawn in magenta and left out of the display range and the region statistics</source>
        <translation>ビューアにもマスクを適用: マスクした画素をマゼンタで表示し、表示範囲と領域統計から除外します</translation>
    </message>
    <message>
        <source>Load &amp;geometry…</source>
        <translation>ジオメトリ読込(&amp;G)…</translation>
    </message>
    <message>
        <source>&amp;Mask…</source>
        <translation>マスク(&amp;M)…</translation>
    </message>
    <message>
        <source>&amp;Dark…</source>
        <translation>ダーク(&amp;D)…</translation>
    </message>
    <message>
        <source>&amp;Flat…</source>
        <translation>フラット(&amp;F)…</translation>
    </message>
    <message>
        <source>&amp;Clear</source>
        <translation>解除(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Save patterns</source>
        <translation>パターンを保存(&amp;S)</translation>
    </message>
    <message>
        <source>Solid &amp;angle</source>
        <translation>立体角(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Polarization</source>
        <translation>偏光(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;Log scale</source>
        <translation>対数目盛(&amp;L)</translation>
    </message>
    <message>
        <source>Mask in &amp;viewer</source>
        <translation>ビューアにもマスク(&amp;V)</translation>
    </message>
</context>
<context>
    <name>ViewerSettings</name>
    <message>
        <source>&amp;Reset view settings</source>
        <translation>表示設定を初期値に戻す(&amp;R)</translation>
    </message>
</context>
<context>
    <name>aVorex</name>
    <message>
        <source>Vorex</source>
        <translation>Vorex</translation>
    </message>
    <message>
        <source>Server Connection</source>
        <translation>サーバ接続</translation>
    </message>
    <message>
        <source>Command Port</source>
        <translation>コマンドポート</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>未接続</translation>
    </message>
    <message>
        <source>Data Port</source>
        <translation>データポート</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状態</translation>
    </message>
    <message>
        <source>No. Req. Frames</source>
        <translation>要求フレーム数</translation>
    </message>
    <message>
        <source>---</source>
        <translation>---</translation>
    </message>
    <message>
        <source>No. Acq Frames</source>
        <translation>取得フレーム数</translation>
    </message>
    <message>
        <source>Acq. State</source>
        <translation>取得状態</translation>
    </message>
    <message>
        <source>Err. State</source>
        <translation>エラー状態</translation>
    </message>
    <message>
        <source>The Same</source>
        <translation>同一回数</translation>
    </message>
    <message>
        <source>Last Exp. Date/Time</source>
        <translation>最終露光日時</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>露光</translation>
    </message>
    <message>
        <source>Expose</source>
        <translation>露光時間</translation>
    </message>
    <message>
        <source>100</source>
        <translation>100</translation>
    </message>
    <message>
        <source>[msec]   </source>
        <translation>[msec]   </translation>
    </message>
    <message>
        <source>Interval</source>
        <translation>間隔</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Frames</source>
        <translation>フレーム数</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Take multi images continuously without saving themi in file.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;画像をファイルに保存せずに連続して撮影します。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Take 1 image.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;画像を 1 枚撮影します。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Take multi images.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;画像を複数枚撮影します。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Every</source>
        <translation>保存間隔</translation>
    </message>
    <message>
        <source>Images</source>
        <translation>枚ごと</translation>
    </message>
    <message>
        <source>Transfer Images</source>
        <translation>画像の転送</translation>
    </message>
    <message>
        <source> Base Name</source>
        <translation> ベース名</translation>
    </message>
    <message>
        <source>Ext.</source>
        <translation>拡張番号</translation>
    </message>
    <message>
        <source>Start No.</source>
        <translation>開始番号</translation>
    </message>
    <message>
        <source>End No.</source>
        <translation>終了番号</translation>
    </message>
    <message>
        <source>testImage</source>
        <translation>testImage</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>0000</source>
        <translation>0000</translation>
    </message>
    <message>
        <source>.img</source>
        <translation>.img</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>background-color: rgb(225, 237, 237);</source>
        <translation>background-color: rgb(225, 237, 237);</translation>
    </message>
    <message>
        <source>View Images</source>
        <translation>画像の表示</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Interupt taking image.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;撮影を中断します。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Opr. State</source>
        <translation>動作状態</translation>
    </message>
    <message>
        <source>Srv. State</source>
        <translation>サーバ状態</translation>
    </message>
    <message>
        <source>Cam. Connect</source>
        <translation>カメラ接続</translation>
    </message>
    <message>
        <source>Threshold : </source>
        <translation>しきい値 : </translation>
    </message>
    <message>
        <source>Upper</source>
        <translation>上限</translation>
    </message>
    <message>
        <source>background-color: rgb(255, 255, 255);</source>
        <translation>background-color: rgb(255, 255, 255);</translation>
    </message>
    <message>
        <source>Lower</source>
        <translation>下限</translation>
    </message>
    <message>
        <source>Center</source>
        <translation>中心</translation>
    </message>
    <message>
        <source>Auto Trace</source>
        <translation>自動追従</translation>
    </message>
    <message>
        <source>Temp Image Path</source>
        <translation>一時画像パス</translation>
    </message>
    <message>
        <source>Acq Mode</source>
        <translation>取得モード</translation>
    </message>
    <message>
        <source>Image Mode</source>
        <translation>画像モード</translation>
    </message>
    <message>
        <source>Storage Mode</source>
        <translation>保存先モード</translation>
    </message>
    <message>
        <source>Bin Mode</source>
        <translation>ビニング</translation>
    </message>
    <message>
        <source>Out Mode</source>
        <translation>出力モード</translation>
    </message>
    <message>
        <source>Fixed Time</source>
        <translation>固定時間</translation>
    </message>
    <message>
        <source>Stat w. Trig.</source>
        <translation>トリガで開始</translation>
    </message>
    <message>
        <source>Cont. Exp. w. Trig.</source>
        <translation>トリガで連続露光</translation>
    </message>
    <message>
        <source>Gated Trig.</source>
        <translation>ゲートトリガ</translation>
    </message>
    <message>
        <source>Fixed Time 2</source>
        <translation>固定時間 2</translation>
    </message>
    <message>
        <source>Cont. Exp. w. Trig. 2</source>
        <translation>トリガで連続露光 2</translation>
    </message>
    <message>
        <source>Zero D.T. 16bit</source>
        <translation>不感時間ゼロ 16bit</translation>
    </message>
    <message>
        <source>31bit</source>
        <translation>31bit</translation>
    </message>
    <message>
        <source>Diff.</source>
        <translation>差分</translation>
    </message>
    <message>
        <source>2sets of 16bit</source>
        <translation>16bit × 2 組</translation>
    </message>
    <message>
        <source>HDD</source>
        <translation>HDD</translation>
    </message>
    <message>
        <source>MEM</source>
        <translation>メモリ</translation>
    </message>
    <message>
        <source>Integer</source>
        <translation>整数</translation>
    </message>
    <message>
        <source>Float</source>
        <translation>浮動小数点</translation>
    </message>
    <message>
        <source>1x1</source>
        <translation>1x1</translation>
    </message>
    <message>
        <source>2x2</source>
        <translation>2x2</translation>
    </message>
    <message>
        <source>4x4</source>
        <translation>4x4</translation>
    </message>
    <message>
        <source>Image File (*.img)</source>
        <translation>画像ファイル (*.img)</translation>
    </message>
    <message>
        <source>Any (*)</source>
        <translation>すべて (*)</translation>
    </message>
    <message>
        <source>Server Command Port Connected</source>
        <translation>コマンドポート接続済み</translation>
    </message>
    <message>
        <source>Server Command Port Not Connected</source>
        <translation>コマンドポート未接続</translation>
    </message>
    <message>
        <source>Server Data Port Connected</source>
        <translation>データポート接続済み</translation>
    </message>
    <message>
        <source>Server Data Port Not Connected</source>
        <translation>データポート未接続</translation>
    </message>
    <message>
        <source>Command refused, it contains line control characters : %1</source>
        <translation>改行などの制御文字を含むためコマンドを拒否しました : %1</translation>
    </message>
    <message>
        <source>A reply line without end was too long and is ignored</source>
        <translation>行末のない応答行が長すぎるため無視しました</translation>
    </message>
    <message>
        <source>Cannot start Snap. No connection to server</source>
        <translation>単発撮影を開始できません。サーバに接続していません</translation>
    </message>
    <message>
        <source>Cannot start Snap. In exposing</source>
        <translation>単発撮影を開始できません。露光中です</translation>
    </message>
    <message>
        <source>Cannot start Monitor. No connection to server</source>
        <translation>モニタを開始できません。サーバに接続していません</translation>
    </message>
    <message>
        <source>Cannot start Monitor. In exposing</source>
        <translation>モニタを開始できません。露光中です</translation>
    </message>
    <message>
        <source>Making Sure</source>
        <translation>確認</translation>
    </message>
    <message>
        <source>Cannot start Acq. No connection to server</source>
        <translation>取得を開始できません。サーバに接続していません</translation>
    </message>
    <message>
        <source>Cannot start Acq. In exposing</source>
        <translation>取得を開始できません。露光中です</translation>
    </message>
    <message>
        <source>Can&apos;t receive data with no connection</source>
        <translation>接続がないためデータを受信できません</translation>
    </message>
    <message>
        <source>Error: the image could not be saved to %1: %2</source>
        <translation>エラー: 画像を %1 に保存できませんでした: %2</translation>
    </message>
    <message>
        <source>Command port %1 is out of range; not connecting</source>
        <translation>コマンドポート %1 は範囲外のため接続しません</translation>
    </message>
    <message>
        <source>command port</source>
        <translation>コマンドポート</translation>
    </message>
    <message>
        <source>data port</source>
        <translation>データポート</translation>
    </message>
    <message>
        <source>Monitoring with an exposure time of %1 msec started without asking: %2</source>
        <translation>露光時間 %1 msec のモニタを確認なしで開始しました: %2</translation>
    </message>
    <message>
        <source>Go On Monitoring while the exposuretime (%1) is less than %2 msec.</source>
        <translation>露光時間 (%1) が %2 msec より短いままモニタを続けますか?</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>はい(&amp;Y)</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>いいえ(&amp;N)</translation>
    </message>
    <message>
        <source>restarted after repeated images</source>
        <translation>同じ画像が続いたため再開しました</translation>
    </message>
    <message>
        <source>Cannot connect to the detector server&apos;s %1 at %2:%3 : %4</source>
        <translation>検出器サーバの%1 %2:%3 に接続できません : %4</translation>
    </message>
    <message>
        <source>Lost the detector server&apos;s %1 at %2:%3 : %4</source>
        <translation>検出器サーバの%1 %2:%3 との接続が切れました : %4</translation>
    </message>
    <message>
        <source>Data port %1 is out of range; not connecting</source>
        <translation>データポート %1 は範囲外のため接続しません</translation>
    </message>
    <message>
        <source>The detector refused the image of the snap (%1): the snap ends without it</source>
        <translation>検出器がスナップの画像を拒否しました (%1): 画像なしでスナップを終了します</translation>
    </message>
    <message>
        <source>The exposure ended as &quot;%1&quot;, not normally: no image is fetched</source>
        <translation>露光は正常終了せず &quot;%1&quot; で終わりました: 画像は取得しません</translation>
    </message>
    <message>
        <source>The detector refused the start (%1): nothing is fetched</source>
        <translation>検出器が開始を拒否しました (%1): 何も取得しません</translation>
    </message>
    <message>
        <source>No reply to the status query for %1 s: the next poll waits for it</source>
        <translation>状態問い合わせに %1 秒応答がありません: 次のポーリングは応答を待ちます</translation>
    </message>
    <message>
        <source>No image data for %1 s: %2 bytes received of the image and %3 requested images are given up</source>
        <translation>%1 秒間画像データがありません: 受信済みの画像 %2 バイトと要求した画像 %3 枚をあきらめます</translation>
    </message>
    <message>
        <source>Error: %1 bytes on the data port are discarded: %2</source>
        <translation>エラー: データポートの %1 バイトを破棄します: %2</translation>
    </message>
    <message>
        <source>Base name refused: it is empty</source>
        <translation>ベース名を受け付けません: 空です</translation>
    </message>
    <message>
        <source>The command connection to the detector was lost: the running operation ends</source>
        <translation>検出器とのコマンド接続が切れました: 実行中の操作を終了します</translation>
    </message>
    <message>
        <source>%1 exists already: the image is saved as number %2</source>
        <translation>%1 は既に存在します: 画像を番号 %2 で保存します</translation>
    </message>
    <message>
        <source>Images of %1 up to number %2 exist already: the next image is number %3</source>
        <translation>%1 の画像が番号 %2 まで既に存在します: 次の画像は番号 %3 です</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Every saved image also into one HDF5 file per run, which viewers can follow while it grows.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;保存する画像をすべて、実行ごとに 1 つの HDF5 ファイルにも追加します。ビューアは書き込み中のファイルを追って読めます。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>HDF5_STACK %1 is not 0, 1, gzip or lz4: the HDF5 stack stays off</source>
        <translation>HDF5_STACK %1 は 0、1、gzip、lz4 のいずれでもありません: HDF5 スタックはオフのままです</translation>
    </message>
    <message>
        <source>Error: the HDF5 stack %1 could not take an image</source>
        <translation>エラー: HDF5 スタック %1 に画像を追加できませんでした</translation>
    </message>
    <message>
        <source>HDF5 stack %1 closed with %2 images</source>
        <translation>HDF5 スタック %1 を %2 枚の画像で閉じました</translation>
    </message>
    <message>
        <source>HDF5 stack : %1</source>
        <translation>HDF5 スタック : %1</translation>
    </message>
    <message>
        <source>No reply from the detector for %1 s to %2: the command connection is opened again</source>
        <translation>検出器から %2 への応答が %1 秒ありません: コマンド接続を開き直します</translation>
    </message>
    <message>
        <source>The reply to a command sent by Raw answers no request: %1</source>
        <translation>Raw で送ったコマンドへの応答はどの要求にも答えません: %1</translation>
    </message>
    <message>
        <source>%1 bytes of an image from the lost data connection are discarded</source>
        <translation>切れたデータ接続で受け取った画像の %1 バイトを破棄しました</translation>
    </message>
    <message>
        <source>The data connection was lost with %1 bytes of an image received</source>
        <translation>画像を %1 バイト受け取ったところでデータ接続が切れました</translation>
    </message>
    <message>
        <source>An image on the data port is refused: %1</source>
        <translation>データポートの画像を拒否しました: %1</translation>
    </message>
    <message>
        <source>%1, taken %2</source>
        <translation>%1（撮影 %2）</translation>
    </message>
    <message>
        <source>The exposure time &quot;%1&quot; is not a number: it stays %2 msec</source>
        <translation>露光時間「%1」は数値ではありません：%2 msec のままです</translation>
    </message>
    <message>
        <source>The interval &quot;%1&quot; is not a number: it stays %2 msec</source>
        <translation>間隔「%1」は数値ではありません：%2 msec のままです</translation>
    </message>
    <message>
        <source>received %1</source>
        <translation>受信 %1</translation>
    </message>
    <message>
        <source>The image %1 is kept and written again when possible; no new start is accepted until it is saved</source>
        <translation>画像 %1 を保持し、書けるようになりしだい書き直します。保存されるまで新しい開始は受け付けません</translation>
    </message>
    <message>
        <source>%1 appeared while the image was written: the image is saved as %2</source>
        <translation>画像の書き込み中に %1 ができました: 画像は %2 として保存します</translation>
    </message>
    <message>
        <source>The kept image %1 is saved now</source>
        <translation>保持していた画像 %1 を保存しました</translation>
    </message>
    <message>
        <source>Images that could not be saved are written to the fallback folder %1</source>
        <translation>保存できなかった画像を予備のフォルダ %1 に書きます</translation>
    </message>
    <message>
        <source>the name holds control characters</source>
        <translation>名前に制御文字が含まれています</translation>
    </message>
    <message>
        <source>the name is too long for the file system</source>
        <translation>名前がファイルシステムには長すぎます</translation>
    </message>
    <message>
        <source>the folder %1 does not exist</source>
        <translation>フォルダ %1 がありません</translation>
    </message>
    <message>
        <source>the folder %1 cannot be made</source>
        <translation>フォルダ %1 を作れません</translation>
    </message>
    <message>
        <source>Folder %1 made for the images</source>
        <translation>画像用にフォルダ %1 を作りました</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 はフォルダではありません</translation>
    </message>
    <message>
        <source>no file can be written in %1: %2</source>
        <translation>%1 にはファイルを書けません: %2</translation>
    </message>
    <message>
        <source>Base name %1 refused: %2</source>
        <translation>ベース名 %1 を拒否しました: %2</translation>
    </message>
    <message>
        <source>Core name %1 refused: %2</source>
        <translation>コア名 %1 を拒否しました: %2</translation>
    </message>
    <message>
        <source>DATA_ROOT %1 does not exist: images are saved in %2</source>
        <translation>DATA_ROOT %1 がありません: 画像は %2 に保存します</translation>
    </message>
    <message>
        <source>Images waiting for the disk fill their bound: no image is fetched until they are written</source>
        <translation>ディスク待ちの画像が上限に達しました: 書き終わるまで画像を取得しません</translation>
    </message>
    <message>
        <source>A start is refused: %1</source>
        <translation>開始を拒否しました: %1</translation>
    </message>
    <message>
        <source>image %1 is not saved: %2 (and %3 more)</source>
        <translation>画像 %1 は保存されていません: %2 (ほかに %3 枚)</translation>
    </message>
    <message>
        <source>image %1 is not saved: %2</source>
        <translation>画像 %1 は保存されていません: %2</translation>
    </message>
    <message>
        <source>Base name %1 refused: %2; it stays %3</source>
        <translation>ベース名 %1 を拒否しました: %2。%3 のままです</translation>
    </message>
    <message>
        <source>the name is empty</source>
        <translation>名前が空です</translation>
    </message>
    <message>
        <source>no data connection</source>
        <translation>データ接続がありません</translation>
    </message>
    <message>
        <source>no connection</source>
        <translation>接続がありません</translation>
    </message>
    <message>
        <source>images waiting for the disk</source>
        <translation>ディスクへの書き込みを待つ画像があります</translation>
    </message>
    <message>
        <source>The image of the snap cannot be fetched (%1): the snap ends without it</source>
        <translation>スナップの画像を取得できません (%1): 画像なしでスナップを終了します</translation>
    </message>
    <message>
        <source>the data connection was lost</source>
        <translation>データ接続が切れました</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>接続(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Monitor</source>
        <translation>モニタ(&amp;M)</translation>
    </message>
    <message>
        <source>&amp;Single</source>
        <translation>単発(&amp;S)</translation>
    </message>
    <message>
        <source>M&amp;ulti</source>
        <translation>連続(&amp;U)</translation>
    </message>
    <message>
        <source>Save Monitored &amp;Image</source>
        <translation>モニタ画像を保存(&amp;I)</translation>
    </message>
    <message>
        <source>&amp;HDF5 Stack</source>
        <translation>HDF5 スタック(&amp;H)</translation>
    </message>
    <message>
        <source>S&amp;el.</source>
        <translation>選択(&amp;E)</translation>
    </message>
    <message>
        <source>&amp;Get Image</source>
        <translation>画像取得(&amp;G)</translation>
    </message>
    <message>
        <source>Show &amp;while get</source>
        <translation>取得時に表示(&amp;W)</translation>
    </message>
    <message>
        <source>Show &amp;Viewer</source>
        <translation>ビューアを表示(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;Load Image</source>
        <translation>画像を読込(&amp;L)</translation>
    </message>
    <message>
        <source>M&amp;ore</source>
        <translation>詳細(&amp;O)</translation>
    </message>
    <message>
        <source>Sto&amp;p Acq</source>
        <translation>取得停止(&amp;P)</translation>
    </message>
    <message>
        <source>Get St&amp;ate</source>
        <translation>状態取得(&amp;A)</translation>
    </message>
    <message>
        <source>Clr. E&amp;rr.</source>
        <translation>エラー解除(&amp;R)</translation>
    </message>
    <message>
        <source>Rese&amp;t</source>
        <translation>リセット(&amp;T)</translation>
    </message>
</context>
<context>
    <name>cBarCtrl</name>
    <message>
        <source>Frame</source>
        <translation>カラーバー</translation>
    </message>
    <message>
        <source>Max.</source>
        <translation>最大</translation>
    </message>
    <message>
        <source>Min.</source>
        <translation>最小</translation>
    </message>
    <message>
        <source>Color Type</source>
        <translation>色の種類</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>スケール</translation>
    </message>
    <message>
        <source>How values are spread over the colours: Square root and Logarithmic show faint parts of the image in more colours.</source>
        <translation>値を色に割り当てる方法: 平方根と対数では画像の暗い部分がより多くの色で表示されます。</translation>
    </message>
    <message>
        <source>Linear</source>
        <translation>線形</translation>
    </message>
    <message>
        <source>Square root</source>
        <translation>平方根</translation>
    </message>
    <message>
        <source>Logarithmic</source>
        <translation>対数</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>範囲</translation>
    </message>
    <message>
        <source>The range of each new image: its minimum and maximum, the percentiles below, or the range kept as it is.</source>
        <translation>新しい画像ごとの表示範囲: 最小値と最大値、下のパーセンタイル、または現在の範囲を保持。</translation>
    </message>
    <message>
        <source>Min–Max</source>
        <translation>最小–最大</translation>
    </message>
    <message>
        <source>Percentile</source>
        <translation>パーセンタイル</translation>
    </message>
    <message>
        <source>Hold</source>
        <translation>保持</translation>
    </message>
    <message>
        <source>Lower percentile of the finite pixels</source>
        <translation>有限値の画素の下側パーセンタイル</translation>
    </message>
    <message>
        <source>Upper percentile of the finite pixels</source>
        <translation>有限値の画素の上側パーセンタイル</translation>
    </message>
    <message>
        <source>Saves the main view as it is shown to a PNG file</source>
        <translation>メイン表示を表示されているとおりに PNG ファイルへ保存します</translation>
    </message>
    <message>
        <source>Saves the image shown as a TIFF or a NumPy .npy file, with its pixel values unchanged</source>
        <translation>表示中の画像を画素値そのままで TIFF または NumPy の .npy ファイルに保存します</translation>
    </message>
    <message>
        <source>Colour map</source>
        <translation>カラーマップ</translation>
    </message>
    <message>
        <source>Draws the saturated pixels (the pixel type&apos;s maximum, or SATURATION_VALUE) in green; the pixel values stay as they are</source>
        <translation>飽和した画素（画素型の最大値、または SATURATION_VALUE 以上）を緑で描きます。画素値は変わりません</translation>
    </message>
    <message>
        <source>Sat.</source>
        <translation>飽和</translation>
    </message>
    <message>
        <source>The histogram of the image shown (log counts) with the colour bar&apos;s limits, in a window of its own</source>
        <translation>表示中の画像のヒストグラム（度数は対数）とカラーバーの上下限を別のウィンドウに表示します</translation>
    </message>
    <message>
        <source>&amp;Save Picture</source>
        <translation>画像を保存(&amp;S)</translation>
    </message>
    <message>
        <source>Sav&amp;e Data As…</source>
        <translation>データを保存(&amp;E)…</translation>
    </message>
    <message>
        <source>H&amp;istogram</source>
        <translation>ヒストグラム(&amp;I)</translation>
    </message>
</context>
</TS>
