<?xml version="1.0" encoding="UTF-8"?>
<!-- The console's frame: the menu, the resize bar and the page (the dashboard first). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html>
      <head><title>Administration console</title></head>
      <frameset id="console" cols="180,6,*">
        <frame name="menu" src="ZOLT_AdmMenu"/>
        <frame name="bar" src="ZOLT_AdmResizeBar" noresize="noresize" scrolling="no"/>
        <frame name="page" src="ZOLT_Dashboard"/>
      </frameset>
    </html>
  </xsl:template>
</xsl:stylesheet>
