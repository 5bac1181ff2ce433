<?xml version="1.0" encoding="UTF-8"?>
<!-- Mail a page of the dealer to a colleague: the recipient among the staff, a subject and a
     comment, which the mail shows above the page. Posts to ZOLT_EmailPage, which goes back to
     the page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="mail" select="document/EmailPage"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Mail a page</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Mail a page</h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception) != ''">
          <p class="error" id="mail-error"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <form id="mail-form" method="post" action="/ZOLT_EmailPage">
          <input type="hidden" name="PageURL" value="{$mail/PageURL}"/>
          <input type="hidden" name="ZOLT_BaseHREF" value="{$mail/ZOLT_BaseHREF}"/>
          <p>Page:
            <xsl:choose>
              <!-- A path below the site's root only: after the root's slash, a leading slash of its
                   own would name another host. -->
              <xsl:when test="starts-with(translate($mail/PageURL, '\', '/'), '/')"><xsl:value-of select="$mail/PageURL"/></xsl:when>
              <xsl:otherwise><a id="mail-page" href="/{$mail/PageURL}"><xsl:value-of select="$mail/PageURL"/></a></xsl:otherwise>
            </xsl:choose>
          </p>
          <label>To
            <select name="ToList">
              <xsl:for-each select="document/Users/User">
                <option value="{Email}"><xsl:value-of select="Name"/></option>
              </xsl:for-each>
            </select>
          </label>
          <label>Subject <input type="text" name="Subject" value="A vehicle of the Garage du Port" maxlength="200"/></label>
          <label>Comment <textarea name="Comments" rows="4" cols="50"></textarea></label>
          <button type="submit">Send</button>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
