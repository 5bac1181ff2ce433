<?xml version="1.0" encoding="UTF-8"?>
<!-- The console's menu: the pages, and per pool its statistics and threads. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html>
      <head>
        <title>Menu</title>
        <style>body { font-family: sans-serif; font-size: 13px; } ul { padding-left: 1em; }</style>
      </head>
      <body>
        <ul id="menu">
          <xsl:if test="*/Dashboard"><li><a href="ZOLT_Dashboard" target="page">Dashboard</a></li></xsl:if>
          <xsl:if test="*/Threads"><li><a href="ZOLT_ListThreads" target="page">Threads</a></li></xsl:if>
          <xsl:if test="*/Requests"><li><a href="ZOLT_ListRequests" target="page">Requests</a></li></xsl:if>
          <xsl:if test="*/Statistics"><li><a href="ZOLT_Stats" target="page">Statistics</a></li></xsl:if>
          <xsl:if test="*/Traces"><li id="traces"><a href="Traces.xml" target="page">Traces</a></li></xsl:if>
        </ul>
        <h4>Pools</h4>
        <ul id="pools">
          <xsl:for-each select="*/Pools/Pool">
            <li class="pool">
              <xsl:value-of select="."/>
              <xsl:value-of select="' '"/>
              <a href="ZOLT_PoolStats?ZOLT_Pool={.}" target="page">stats</a>
              <xsl:value-of select="' '"/>
              <a href="ZOLT_ThreadsEvents?ZOLT_Pool={.}" target="page">events</a>
            </li>
          </xsl:for-each>
        </ul>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
