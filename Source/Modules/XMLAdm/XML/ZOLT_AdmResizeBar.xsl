<?xml version="1.0" encoding="UTF-8"?>
<!-- The bar between the console's menu and its pages: a drag changes the menu's width. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html>
      <head>
        <title>Resize</title>
        <style>body { margin: 0; background: #c0c8d0; cursor: col-resize; }</style>
        <script type="text/javascript"><![CDATA[
          var startX = null;
          document.onmousedown = function (e) { startX = e.screenX; };
          document.onmouseup = function (e) {
            if (startX === null || !window.parent) return;
            var frames = window.parent.document.getElementById('console');
            if (frames) {
              var widths = frames.cols.split(',');
              var menu = Math.max(80, parseInt(widths[0], 10) + e.screenX - startX);
              frames.cols = menu + ',' + widths.slice(1).join(',');
            }
            startX = null;
          };
        ]]></script>
      </head>
      <body id="resize-bar"></body>
    </html>
  </xsl:template>
</xsl:stylesheet>
